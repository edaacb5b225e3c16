#include "sync/remote_watch.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/sync/ignore_rules.hpp"
#include "qor/sync/sync_manager.hpp"
#include "sync/pair_runner.hpp"

namespace qor {

using namespace std::chrono_literals;

namespace {

std::string remote_watch_command(const std::string& root) {
  return "sh -c 'command -v inotifywait >/dev/null 2>&1 || exit 127; exec inotifywait -mrq -e "
         "close_write,create,delete,moved_to,moved_from --format %w%f -- \"$0\"' " +
         shell_quote(root);
}

}  // namespace

asio::awaitable<void> remote_watch_mark(std::shared_ptr<Clock> clock, std::shared_ptr<RemoteWatchRun> run,
                                        std::shared_ptr<WatchState> state, SyncInbox::Sender runner) {
  co_await clock->sleep_until(run->start + 3s);
  {
    std::lock_guard lock(run->mutex);
    if (run->confirmed || run->ended) co_return;
    run->confirmed = true;
    state->store(1);
  }
  runner.wake();
}

asio::awaitable<void> remote_watch(std::shared_ptr<ConnectionPool> pool, SyncConnectPlan plan, std::string root,
                                   std::shared_ptr<Clock> clock, std::shared_ptr<RemoteWatchRun> run,
                                   std::shared_ptr<WatchState> state, SyncInbox::Sender runner) {
  auto opened = co_await open_session_channel(pool, std::move(plan.spec), std::move(plan.context));
  if (!opened) {
    std::lock_guard lock(run->mutex);
    run->ended = true;
    co_return;
  }
  Channel channel = std::move(opened->channel);
  const std::string command = remote_watch_command(root);
  if (auto started = co_await channel.request_exec(command); !started) {
    std::lock_guard lock(run->mutex);
    run->ended = true;
    co_return;
  }
  std::array<std::byte, 8192> buffer{};
  std::string pending;
  bool failed = false;
  for (;;) {
    auto got = co_await channel.read_some(buffer);
    if (!got || *got == 0) break;
    pending.append(reinterpret_cast<const char*>(buffer.data()), *got);
    bool wake = false;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!is_valid_utf8(line)) {
        failed = true;
        break;
      }
      {
        std::lock_guard lock(run->mutex);
        run->seen_line = true;
        if (!run->confirmed) {
          run->confirmed = true;
          state->store(1);
        }
      }
      if (!sync_housekeeping_path(line)) wake = true;
    }
    if (wake) runner.wake();
    if (failed) break;
  }
  // The script exits 127 when the host has no inotifywait, however long a
  // slow host took to get there: past the 3-second mark the time alone
  // would take it for a watcher that ran and ended, to be started again.
  bool missing = false;
  if (!failed) {
    auto status = co_await channel.wait_closed();
    missing = status && status->code == 127u;
  }
  bool retold = false;
  {
    std::lock_guard lock(run->mutex);
    run->ended = true;
    // Ended at once without a line: the host cannot watch either.
    const bool unavailable = !run->seen_line && (missing || clock->now() - run->start < 3s);
    retold = state->exchange(unavailable ? 2 : 0) == 1 && unavailable;
  }
  // The pair's status said a watcher runs where none can: the runner says
  // otherwise now, not at its next rescan.
  if (retold) runner.wake();
}

asio::awaitable<Reply> PairRunner::start_remote_watcher(const std::string& root) {
  const SyncPorts& ports = manager_->ports();
  auto plan = co_await resolve_login();
  if (!plan) co_return tl::unexpected(std::move(plan.error()));
  auto executor = ports.connect->executor();
  auto pool = ports.connect->connection_pool();
  if (!executor || !pool) co_return tl::unexpected(CoreError::internal("core stopped"));
  remote_watcher_.reset();
  watch_run_ = std::make_shared<RemoteWatchRun>();
  watch_run_->start = clock().now();
  remote_watcher_ = std::make_unique<TaskSet>(*executor);
  remote_watcher_->spawn(remote_watch(pool, std::move(*plan), root, manager_->clock_handle(), watch_run_, watch_state_,
                                      wakes_));
  remote_watcher_->spawn(remote_watch_mark(manager_->clock_handle(), watch_run_, watch_state_, wakes_));
  co_return Reply();
}

}  // namespace qor
