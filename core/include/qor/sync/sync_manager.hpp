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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/events.hpp"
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

struct SyncHooks {
  std::function<tl::expected<std::shared_ptr<Store>, CoreError>()> store;
  std::function<void(Event)> publish;
  // Runs on the blocking pool.
  std::function<tl::expected<SyncConnectPlan, CoreError>(const Uuid& host, const std::optional<Uuid>& account)> resolve;
  std::function<std::shared_ptr<ConnectionPool>()> pool;
  std::function<std::optional<asio::any_io_executor>()> executor;
};

// True when the error means the remote side is gone.
bool sync_error_is_connection_lost(const CoreError& error);

struct SyncRunnerShared;

class SyncManager : public std::enable_shared_from_this<SyncManager> {
 public:
  SyncManager(std::shared_ptr<Clock> clock, std::shared_ptr<BlockingPool> blocking, SyncHooks hooks);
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
  Clock& clock() const noexcept { return *clock_; }
  const std::shared_ptr<Clock>& clock_handle() const noexcept { return clock_; }
  BlockingPool& blocking() const noexcept { return *blocking_; }
  const SyncHooks& hooks() const noexcept { return hooks_; }

 private:
  struct Entry;
  asio::awaitable<tl::expected<void, CoreError>> ask(Uuid pair_id, Uuid preview_id, bool approve);
  // `status` is the new runner's first: the pair's id and what it keeps of
  // the runner it replaces, with whether that runner's last apply is still
  // to be confirmed by a pass.
  void start_runner(const SyncPair& pair, std::string fingerprint, SyncStatus status, bool apply_unconfirmed,
                    const asio::any_io_executor& executor);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<BlockingPool> blocking_;
  SyncHooks hooks_;
  mutable std::mutex mutex_;
  std::map<Uuid, std::unique_ptr<Entry>> runners_;
  Notify wake_;
  Semaphore passes_{1};
  std::atomic<bool> paused_{false};
  bool shut_down_ = false;
};

}  // namespace qor
