#pragma once

// The engine's table of live terminal sessions. It creates sessions, hands
// commands to their tasks over each session's queue and answers questions
// about a session's current state; it never talks to the network. A
// session leaves the table only when its task ends, after a Close command.
//
// Every operation is synchronous and holds the registry lock only for its
// lookup, insert or iteration, never across a send or a wait.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/runtime/broadcast.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/session_command.hpp"
#include "qor/session/session_handle.hpp"
#include "qor/session/session_info.hpp"
#include "qor/session/session_subscription.hpp"
#include "qor/ssh/connect_spec.hpp"

namespace qor {

// Terminal sizes a resize may ask for; opening clamps only 0 to 1.
inline constexpr std::uint32_t kTerminalSizeMin = 1;
inline constexpr std::uint32_t kTerminalSizeMax = 1000;

// "session {id}": the session is not in the registry.
CoreError session_not_found(const Uuid& id);
// "session {id} has ended": its task no longer takes commands.
CoreError session_ended(const Uuid& id);

// The map from session id to handle, behind the registry lock. Shared by
// the manager and every session task (which removes its own entry).
class SessionRegistry {
 public:
  std::shared_ptr<SessionHandle> find(const Uuid& id) const;
  // An entry with the same id is replaced.
  void insert(std::shared_ptr<SessionHandle> handle);
  // True when the id was there.
  bool remove(const Uuid& id);
  std::vector<Uuid> ids() const;
  std::size_t size() const;

  // Calls `f` with each handle while holding the registry lock.
  template <class F>
  void for_each(F&& f) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handle] : sessions_) f(*handle);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Uuid, std::shared_ptr<SessionHandle>> sessions_;
};

// What a new session's task is started with.
struct SessionTaskStart {
  SessionContext context;
  SessionConnector connector;
  std::shared_ptr<SessionRegistry> registry;
  SessionCommandReceiver commands;
};

// Starts a session's task on the engine's runtime; the task owns `start`
// from then on.
using SessionTaskStarter = std::function<void(SessionTaskStart start)>;

// Where a session came from, for opening another like it.
struct SessionSource {
  ConnectSpec spec;
  SessionTarget target;
  std::optional<Uuid> host_id;
  std::optional<Uuid> profile_id;
};

class SessionManager {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;
  using Status = tl::expected<void, CoreError>;

  SessionManager(EventBus events, SessionObserver observer, std::shared_ptr<Clock> clock,
                 SessionTaskStarter start_task);
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Installed once right after the engine builds the manager, before any
  // session opens; sessions opened later carry it.
  void set_log_hook(std::shared_ptr<SessionLogHook> hook);

  Result<std::shared_ptr<SessionHandle>> get(const Uuid& id) const;

  // Registers a new session in state connecting (a size of 0 becomes 1),
  // publishes sessionChanged and starts its task.
  SessionInfo open(ConnectSpec spec, SessionTarget target, std::optional<Uuid> host_id,
                   std::optional<Uuid> profile_id, SessionAccount account, std::uint32_t cols, std::uint32_t rows,
                   SessionConnector connector);

  Status send(const Uuid& id, SessionCommand command) const;
  // Clamps both sizes to 1..1000, then sends Resize.
  Status resize(const Uuid& id, std::uint32_t cols, std::uint32_t rows) const;
  // Every session's info, stably sorted by the bytes of the title.
  std::vector<SessionInfo> list() const;
  // Sends Close to every session, ignoring the ones already gone.
  void close_all() const;
  Result<SessionSubscription> subscribe(const Uuid& id) const;
  Result<SessionSource> info(const Uuid& id) const;
  Result<SessionInfo> info_of(const Uuid& id) const;
  Result<SessionAccount> duplicate_spec(const Uuid& id) const;
  // The saved host whose log settings apply; none for a quick connection.
  Result<std::optional<Uuid>> log_target(const Uuid& id) const;
  // Turns the logging flag on (with its path) or off (clearing the path),
  // publishes sessionChanged and returns the new info.
  Result<SessionInfo> set_logging(const Uuid& id, bool on, std::optional<std::string> log_path) const;
  Result<bool> bracketed_paste(const Uuid& id) const;
  // Types the password and a carriage return, but only while a sudo prompt
  // for the session's login user is waiting; false (nothing sent) when none
  // is. The check and the queuing happen under the watcher's lock, so output
  // arriving meanwhile is either seen by the check or comes after the input.
  Result<bool> send_sudo_password(const Uuid& id, std::string_view password) const;

  const std::shared_ptr<SessionRegistry>& registry() const noexcept { return registry_; }
  const EventBus& events() const noexcept { return events_; }

 private:
  std::shared_ptr<SessionRegistry> registry_;
  EventBus events_;
  SessionObserver observer_;
  std::shared_ptr<Clock> clock_;
  SessionTaskStarter start_task_;
  mutable std::mutex hook_mutex_;
  std::shared_ptr<SessionLogHook> log_hook_;
};

}  // namespace qor
