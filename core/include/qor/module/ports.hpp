#pragma once

// The small interfaces a worker takes in place of the whole module context.
// The context implements every one of them; a module hands each worker one
// struct of the ports (and of the services of other subsystems) it uses,
// built beside the worker, so that what a worker can reach is read from that
// struct. A port held as a shared_ptr shares the context's lifetime: the
// calls the context marks "safe after the engine" stay safe through it.

#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/events.hpp"
#include "qor/runtime/runtime_fwd.hpp"

namespace qor {

enum class ActivityKind : std::uint8_t;
struct ActivityInput;
class ConnectionPool;
class EventBus;
class PromptRegistry;
class Store;
struct SshContext;

// The open store and the pool its work runs on.
class StorePort {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;

  // The open store, or Locked; safe after the engine. A store handed out
  // stays usable after a lock until its holder drops it.
  virtual Result<std::shared_ptr<Store>> store() const = 0;
  virtual const std::shared_ptr<BlockingPool>& blocking_handle() const noexcept = 0;
  BlockingPool& blocking_pool() const noexcept { return *blocking_handle(); }

  // Runs `work(Store&)` (which returns a Result) on the blocking pool with
  // the open store; Locked without running it while the vault is locked.
  // The coroutine is in qor/module/on_store.hpp, which a caller includes, so
  // that this header stays free of Asio.
  template <class Fn>
  auto on_store(Fn work) const {
    return run_on_store(*this, std::move(work));
  }

 protected:
  ~StorePort() = default;
};

// Announcing what changed.
class EventPort {
 public:
  virtual EventBus& events() const noexcept = 0;
  // Safe after the engine.
  virtual void publish(Event event) const = 0;

 protected:
  ~EventPort() = default;
};

// The activity log. A file that logs includes qor/activity/activity_input.hpp.
class ActivityPort {
 public:
  // Stores the entry now (announcing it) while the store is open, else keeps
  // it for the next unlock. Never fails.
  virtual void log_activity(ActivityInput input) const = 0;
  void record_activity(ActivityKind kind, std::optional<Uuid> host_id, std::optional<std::string> account,
                       std::string summary) const;

 protected:
  ~ActivityPort() = default;
};

// Questions for the user, answered by `respondPrompt`.
class PromptPort {
 public:
  virtual const std::shared_ptr<PromptRegistry>& prompts() const noexcept = 0;
  // For work nobody watches: every question fails at once as cancelled.
  virtual const std::shared_ptr<PromptRegistry>& background_prompts() const noexcept = 0;

 protected:
  ~PromptPort() = default;
};

// Reaching hosts.
class ConnectPort {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;

  // The connect context of a user's request (questions to the interactive
  // prompts carrying `origin`); Locked while the vault is locked. Safe after
  // the engine.
  virtual Result<SshContext> ssh_context(std::optional<std::string> origin) const = 0;
  // The shared pool of live connections; null until the engine knows its
  // runtime, and once the engine has gone.
  virtual std::shared_ptr<ConnectionPool> connection_pool() const = 0;
  // The runtime's executor, once known; none once the engine has gone.
  virtual std::optional<asio::any_io_executor> executor() const = 0;

 protected:
  ~ConnectPort() = default;
};

}  // namespace qor
