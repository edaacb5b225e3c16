#pragma once

// Folder sync at work: one runner per stored pair while the vault is open,
// kept by a supervisor pass every 10 seconds and on every wake. A runner
// waits for its time, a command or a change its watcher saw; a run
// connects without asking anything, scans both sides, plans, and applies
// the plan or holds it for the user (a first run, a plan over the pair's
// delete limit, every plan of a "notify" pair).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/events.hpp"
#include "qor/module/ports.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/sync/sync_records.hpp"

namespace qor {

class BlockingPool;
class Clock;
class ConnectionPool;
class Store;

// What a pair's connection needs, resolved from its host and account: the
// ConnectSpec with its pool key and a context whose questions all fail at once.
struct SyncConnectPlan {
  ConnectSpec spec;
  SshContext context;
};

// What only the sync module can answer: a pair's host and account resolved
// into what its connection needs. It reads the store: callers run it on the
// blocking pool.
class SyncLogins {
 public:
  virtual tl::expected<SyncConnectPlan, CoreError> resolve(const Uuid& host,
                                                           const std::optional<Uuid>& account) const = 0;

 protected:
  ~SyncLogins() = default;
};

// All the manager and its runners reach of the engine: the store (its
// snapshot and log rows), events (statuses, notices), connections (the
// pool, the runtime's executor), the pairs' logins, and the clock and the
// blocking pool their waits and disk work go to.
struct SyncPorts {
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<const SyncLogins> logins;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<BlockingPool> blocking;
};

// True when the error means the remote side is gone.
bool sync_error_is_connection_lost(const CoreError& error);

struct SyncRunnerShared;

class SyncManager : public std::enable_shared_from_this<SyncManager> {
 public:
  explicit SyncManager(SyncPorts ports);
  ~SyncManager();

  // The supervisor's loop: a pass, then 10 s or a wake, for as long as the
  // manager lives.
  static asio::awaitable<void> timer_task(std::weak_ptr<SyncManager> manager);
  // One pass (store work on the blocking pool).
  asio::awaitable<void> supervise();
  void wake() { wake_.notify_one(); }

  // syncNow: NotFound "sync pair (is the vault unlocked?)" without a runner.
  tl::expected<void, CoreError> now(const Uuid& pair_id);
  // Answered once the runner has done what was asked (an approval once
  // its plan was applied).
  asio::awaitable<tl::expected<void, CoreError>> approve(Uuid pair_id, Uuid preview_id);
  asio::awaitable<tl::expected<void, CoreError>> dismiss(Uuid pair_id, Uuid preview_id);
  std::vector<SyncStatus> statuses() const;
  void stop_all();
  // For good: a pass still under way starts no runner afterwards.
  void shutdown();

  bool paused() const noexcept { return paused_.load(); }

  // For the runners.
  Clock& clock() const noexcept { return *ports_.clock; }
  const std::shared_ptr<Clock>& clock_handle() const noexcept { return ports_.clock; }
  BlockingPool& blocking() const noexcept { return *ports_.blocking; }
  const SyncPorts& ports() const noexcept { return ports_; }

 private:
  struct Entry;
  asio::awaitable<tl::expected<void, CoreError>> ask(Uuid pair_id, Uuid preview_id, bool approve);
  // `status` is the new runner's first: the pair's id and what it keeps of
  // the runner it replaces, with whether that runner's last apply is still
  // to be confirmed by a pass.
  void start_runner(const SyncPair& pair, std::string fingerprint, SyncStatus status, bool apply_unconfirmed,
                    const asio::any_io_executor& executor);

  SyncPorts ports_;
  mutable std::mutex mutex_;
  std::map<Uuid, std::unique_ptr<Entry>> runners_;
  Notify wake_;
  Semaphore passes_{1};
  std::atomic<bool> paused_{false};
  bool shut_down_ = false;
};

}  // namespace qor
