#pragma once

// The remote watcher of a pair whose source is on the host: `inotifywait`
// run there over an exec channel, each line it prints a wake-up for the
// runner. It says whether it runs through a state the runner's status
// shows; a host without inotifywait is only rescanned.

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qor/runtime/clock.hpp"
#include "sync/pair_inbox.hpp"

namespace qor {

class ConnectionPool;
struct SyncConnectPlan;

// One run of the remote watcher. Shared by its reading task and its
// 3-second mark.
struct RemoteWatchRun {
  std::mutex mutex;
  Clock::time_point start{};
  bool confirmed = false;
  bool seen_line = false;
  bool ended = false;
};

// 0 not running or ended, 1 running, 2 unavailable on this host.
using WatchState = std::atomic<std::uint8_t>;

// Past 3 seconds without an end, the watcher counts as running.
asio::awaitable<void> remote_watch_mark(std::shared_ptr<Clock> clock, std::shared_ptr<RemoteWatchRun> run,
                                        std::shared_ptr<WatchState> state, SyncInbox::Sender runner);
asio::awaitable<void> remote_watch(std::shared_ptr<ConnectionPool> pool, SyncConnectPlan plan, std::string root,
                                   std::shared_ptr<Clock> clock, std::shared_ptr<RemoteWatchRun> run,
                                   std::shared_ptr<WatchState> state, SyncInbox::Sender runner);

}  // namespace qor
