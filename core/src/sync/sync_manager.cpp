#include "qor/sync/sync_manager.hpp"

#include <chrono>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/module/on_store.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/sync/sync_rows.hpp"
#include "sync/pair_runner.hpp"

namespace qor {

using namespace std::chrono_literals;

struct SyncManager::Entry {
  std::string fingerprint;
  std::shared_ptr<SyncRunnerShared> shared;
  std::optional<SyncInbox::Sender> inbox;
  std::unique_ptr<TaskSet> task;
  ~Entry() {
    // The closed inbox ends a runner that waits between runs; the abort
    // ends one at its next wait inside a run.
    if (inbox) inbox->close();
    task.reset();
  }
};

bool sync_error_is_connection_lost(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Connection:
    case CoreError::Kind::Cancelled:
      return true;
    case CoreError::Kind::Io: {
      const std::string text = to_lower(error.message());
      for (std::string_view word : {"connection reset", "connection aborted", "not connected", "broken pipe",
                                    "timed out", "unexpected end of file"}) {
        if (text.find(word) != std::string::npos) return true;
      }
      return false;
    }
    case CoreError::Kind::Internal: {
      const std::string text = to_lower(error.detail());
      return text.find("session closed") != std::string::npos || text.find("timeout") != std::string::npos ||
             text.find("channel") != std::string::npos;
    }
    default:
      return false;
  }
}

SyncManager::SyncManager(SyncPorts ports) : ports_(std::move(ports)) {}

SyncManager::~SyncManager() { stop_all(); }

asio::awaitable<void> SyncManager::timer_task(std::weak_ptr<SyncManager> weak) {
  for (;;) {
    std::shared_ptr<Clock> clock;
    std::optional<asio::awaitable<void>> wait;
    {
      auto manager = weak.lock();
      if (!manager) co_return;
      co_await manager->supervise();
      clock = manager->ports_.clock;
      // Taken while the manager lives: this reference can be its last, and
      // the wake-up goes with it at the end of this block.
      wait.emplace(manager->wake_.notified());
    }
    // Only the manager holds the wake-up it waits on: when the manager
    // goes, the wait ends aborted (or at the time limit, when it went
    // before the wait began) and so does the loop, instead of the two
    // holding each other for ever.
    (void)co_await with_timeout(*clock, 10s, std::move(*wait));
  }
}

asio::awaitable<void> SyncManager::supervise() {
  // One pass at a time: a pass that read the pairs before another's must
  // not apply its older list after it.
  auto permit = co_await passes_.acquire(1, asio::use_awaitable);
  if (!permit) co_return;
  struct Pass {
    bool store_ok = false;
    bool paused = false;
    std::optional<std::vector<SyncPair>> pairs;
  };
  auto read_pass = [store_port = ports_.store]() {
    Pass out;
    auto store = store_port->store();
    if (!store) return out;
    out.store_ok = true;
    auto settings = load_app_settings(**store);
    out.paused = settings && settings->sync_paused;
    if (auto pairs = list_sync_pairs(**store)) out.pairs = std::move(*pairs);
    return out;
  };
  Pass pass = co_await run_blocking(*ports_.blocking, std::move(read_pass));
  if (!pass.store_ok) {
    stop_all();
    co_return;
  }
  const bool was_paused = paused_.exchange(pass.paused);
  if (!pass.pairs) co_return;
  auto executor = ports_.connect->executor();
  if (!executor) co_return;
  std::lock_guard lock(mutex_);
  if (shut_down_) co_return;
  for (auto it = runners_.begin(); it != runners_.end();) {
    const bool listed = std::any_of(pass.pairs->begin(), pass.pairs->end(),
                                    [&](const SyncPair& pair) { return pair.id == it->first; });
    it = listed ? std::next(it) : runners_.erase(it);
  }
  for (const SyncPair& pair : *pass.pairs) {
    std::string fingerprint = json::to_json(pair);
    auto found = runners_.find(pair.id);
    if (found != runners_.end() && found->second->fingerprint == fingerprint) continue;
    SyncStatus status;
    status.pair_id = pair.id;
    bool apply_unconfirmed = false;
    if (found != runners_.end()) {
      // A runner restarts for any change of the record, its own marking of
      // the pair initialised among them: the pair's last run stays its last
      // run, unless a changed tree made the next one a first run again.
      if (pair.initialized) {
        std::lock_guard status_lock(found->second->shared->status_mutex);
        status.last_run_at = found->second->shared->status.last_run_at;
        status.last_changes = found->second->shared->status.last_changes;
        apply_unconfirmed = found->second->shared->apply_unconfirmed;
      }
      runners_.erase(found);
    }
    start_runner(pair, std::move(fingerprint), std::move(status), apply_unconfirmed, *executor);
  }
  if (was_paused != pass.paused) {
    for (auto& [id, entry] : runners_) entry->inbox->send(SyncCommand{});
  }
}

void SyncManager::start_runner(const SyncPair& pair, std::string fingerprint, SyncStatus status,
                               bool apply_unconfirmed, const asio::any_io_executor& executor) {
  auto entry = std::make_unique<Entry>();
  entry->fingerprint = std::move(fingerprint);
  entry->shared = std::make_shared<SyncRunnerShared>();
  entry->shared->status = std::move(status);
  entry->shared->apply_unconfirmed = apply_unconfirmed;
  auto [sender, receiver] = SyncInbox::channel();
  entry->inbox.emplace(sender);
  entry->task = std::make_unique<TaskSet>(executor);
  auto runner =
      std::make_shared<PairRunner>(shared_from_this(), pair, entry->shared, std::move(sender), std::move(receiver));
  entry->task->spawn([](std::shared_ptr<PairRunner> r) -> asio::awaitable<void> { co_await r->run(); }(runner));
  runners_.emplace(pair.id, std::move(entry));
}

tl::expected<void, CoreError> SyncManager::now(const Uuid& pair_id) {
  std::lock_guard lock(mutex_);
  auto found = runners_.find(pair_id);
  if (found == runners_.end()) return tl::unexpected(CoreError::not_found("sync pair (is the vault unlocked?)"));
  found->second->inbox->send(SyncCommand{});
  return {};
}

asio::awaitable<tl::expected<void, CoreError>> SyncManager::ask(Uuid pair_id, Uuid preview_id, bool approve) {
  auto [sender, receiver] = OneShot<Reply>::channel();
  {
    std::lock_guard lock(mutex_);
    auto found = runners_.find(pair_id);
    if (found == runners_.end()) co_return tl::unexpected(CoreError::not_found("sync pair (is the vault unlocked?)"));
    SyncCommand command;
    command.kind = approve ? SyncCommand::Kind::Approve : SyncCommand::Kind::Dismiss;
    command.preview_id = preview_id;
    command.reply.emplace(std::move(sender));
    found->second->inbox->send(std::move(command));
  }
  auto answer = co_await receiver.recv();
  if (!answer) co_return tl::unexpected(CoreError::internal("the sync pair stopped"));
  co_return std::move(*answer);
}

asio::awaitable<tl::expected<void, CoreError>> SyncManager::approve(Uuid pair_id, Uuid preview_id) {
  co_return co_await ask(pair_id, preview_id, true);
}
asio::awaitable<tl::expected<void, CoreError>> SyncManager::dismiss(Uuid pair_id, Uuid preview_id) {
  co_return co_await ask(pair_id, preview_id, false);
}

std::vector<SyncStatus> SyncManager::statuses() const {
  std::lock_guard lock(mutex_);
  std::vector<SyncStatus> out;
  for (const auto& [id, entry] : runners_) {
    std::lock_guard status_lock(entry->shared->status_mutex);
    out.push_back(entry->shared->status);
  }
  return out;
}

void SyncManager::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
  }
  stop_all();
}

void SyncManager::stop_all() {
  std::map<Uuid, std::unique_ptr<Entry>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(runners_);
  }
}

}  // namespace qor
