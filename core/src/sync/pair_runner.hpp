#pragma once

// One pair's runner: it waits for its time, a command or a change its
// watchers saw; a run connects, scans both sides, plans, and applies the
// plan or holds it for the user. The run's steps are in pair_runner.cpp,
// the apply's in sync_apply.cpp, the remote watcher's in remote_watch.cpp.

#include <algorithm>
#include <deque>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <utility>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/text.hpp"
#include "qor/fs/local_fs.hpp"
#include "qor/fs/tree_walk.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/json/codec.hpp"
#include "qor/module/on_store.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/inbox.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/sftp/sftp_file_stream.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/store/store.hpp"
#include "qor/sync/ignore_rules.hpp"
#include "qor/sync/sync_planner.hpp"
#include "qor/sync/sync_records.hpp"
#include "qor/sync/sync_rows.hpp"
#include "qor/transfer/copy_channels.hpp"
#include "qor/transfer/file_stream.hpp"
#include "qor/transfer/transfer_manager.hpp"
#include "sync/local_watcher.hpp"
#include "qor/sync/sync_manager.hpp"
#include "sync/pair_inbox.hpp"
#include "sync/remote_watch.hpp"
#include "sync/sync_steps.hpp"

namespace qor {

using namespace std::chrono_literals;

// A run's requests wait longer on a silent host than the file browser's:
// nobody watches a run, and a host busy writing a large file (or the trash
// moves of a big plan) may leave one request unanswered for a while. Giving
// up early would mark the pair offline and start the run over.
inline constexpr std::chrono::seconds kSyncRequestTimeout{60};

struct HeldPlan {
  SyncPreview preview;
  std::uint64_t fingerprint = 0;
};

// A pair's two sides for one run.
struct SyncSides {
  std::string source_root;
  std::string dest_root;
  ResolvedEndpoint source;
  ResolvedEndpoint dest;
  FsEndpoint source_kind = FsEndpoint::local();
  FsEndpoint dest_kind = FsEndpoint::local();
};

// What a small copy left: the working file (or, with `placed`, the copy
// at its name) as it looks now.
struct PairRunnerStaged {
  ScanEntry written;
  bool placed = false;
};

class PairRunner : public std::enable_shared_from_this<PairRunner> {
 public:
  PairRunner(std::shared_ptr<SyncManager> manager, SyncPair pair, std::shared_ptr<SyncRunnerShared> shared,
             SyncInbox::Sender wakes, SyncInbox::Receiver inbox)
      : manager_(std::move(manager)), pair_(std::move(pair)), shared_(std::move(shared)), wakes_(std::move(wakes)),
        inbox_(std::move(inbox)),
        ops_(manager_->blocking()), steps_(manager_->blocking()) {}

  asio::awaitable<void> run();

 private:
  Clock& clock() { return manager_->clock(); }

  template <class Fn>
  auto on_store(Fn work) {
    return qor::on_store(manager_->blocking(), manager_->ports().store->store(), std::move(work));
  }

  void status_update(SyncState state) {
    SyncStatus copy;
    {
      std::lock_guard lock(shared_->status_mutex);
      shared_->status.state = std::move(state);
      shared_->status.detection = detection();
      shared_->status.pending = held_ ? std::optional<SyncPreview>(held_->preview) : std::nullopt;
      copy = shared_->status;
    }
    publish_status(std::move(copy));
  }
  // The remote watcher wakes the runner when its state changes between
  // runs (its 3-second mark, an end that shows the host cannot watch).
  // The status names the new state now: the run that wake-up asks for
  // comes only once the clock has moved on.
  void detection_update() {
    SyncStatus copy;
    {
      std::lock_guard lock(shared_->status_mutex);
      std::string now = detection();
      if (shared_->status.detection == now) return;
      shared_->status.detection = std::move(now);
      copy = shared_->status;
    }
    publish_status(std::move(copy));
  }
  void publish_status(SyncStatus status) {
    manager_->ports().events->publish(Event(EventKind::SyncStatusChanged, SyncStatusChanged{std::move(status)}));
  }
  void run_finished(std::uint32_t changes) {
    {
      std::lock_guard lock(shared_->status_mutex);
      // An apply is followed by a pass of its own (the check soon after an
      // approval, or the first pass of the runner that replaces this one
      // once the pair is marked initialised). Finding the changes in place,
      // it would otherwise show the run as one of no changes.
      if (changes == 0 && shared_->apply_unconfirmed) {
        shared_->apply_unconfirmed = false;
      } else {
        shared_->status.last_run_at = clock().system_ms();
        shared_->status.last_changes = changes;
        shared_->apply_unconfirmed = changes > 0;
      }
    }
    status_update({SyncState::Idle{}});
  }
  std::string detection() const {
    if (pair_.direction == SyncDirection::LocalToRemote) return "file system events";
    const std::string every = std::to_string(std::max<std::uint32_t>(pair_.remote_interval_secs, 10));
    return format1(watch_state_->load() == 1 ? "inotifywait (rescan every {} s)" : "rescan every {} s", every);
  }
  void stop_remote_watcher() {
    remote_watcher_.reset();
    watch_run_.reset();
    watch_state_->store(0);
  }
  asio::awaitable<Reply> start_remote_watcher(const std::string& root);
  bool remote_watcher_running() const {
    if (!watch_run_) return false;
    std::lock_guard lock(watch_run_->mutex);
    return !watch_run_->ended;
  }
  asio::awaitable<void> log(SyncLogLevel level, std::string message, std::optional<std::string> path = std::nullopt) {
    SyncLogEntry entry{clock().system_ms(), level, std::move(message), std::move(path)};
    if (progress_) {
      progress_->entries.push_back(std::move(entry));
      co_return;
    }
    auto work = [writer = writer(), entry](Store& store) { return write_sync_progress(store, writer, {}, {entry}); };
    note_written(co_await on_store(std::move(work)));
  }
  void notice(std::string message) {
    manager_->ports().events->publish(Event(EventKind::SyncNotice, SyncNoticeData{pair_.id, pair_.name, std::move(message)}));
  }
  // The runner as its writes name it: the record it plans from, and
  // whether it still runs. A stop closes the inbox before anything else
  // happens (a restore stops every runner before it writes), and every
  // write asks under the store's lock, so none lands after a restore.
  SyncRunnerWrite writer() const {
    return SyncRunnerWrite{pair_, [inbox = wakes_] { return inbox.receiver_alive(); }};
  }
  // A write that did not stand leaves the runner with nothing to do but
  // stand down: its record was replaced or it was stopped.
  template <class Written>
  void note_written(const Written& written) {
    if (written && !*written) superseded_ = true;
  }
  Reply stand_down() {
    held_.reset();
    status_update({SyncState::Idle{}});
    manager_->wake();
    return Reply();
  }
  asio::awaitable<Reply> mark_initialized() {
    auto work = [writer = writer()](Store& store) { return mark_sync_pair_initialized(store, writer); };
    auto marked = co_await on_store(std::move(work));
    if (!marked) co_return tl::unexpected(std::move(marked.error()));
    note_written(marked);
    if (*marked) {
      pair_.initialized = true;
      manager_->ports().events->publish(Event(EventKind::SyncPairsChanged));
    }
    co_return Reply();
  }

  // One wait between runs: a command, a change, or the time.
  asio::awaitable<bool> wait_turn();
  asio::awaitable<void> handle(SyncCommand command);
  asio::awaitable<Reply> run_once();
  asio::awaitable<Reply> apply_held(HeldPlan plan);
  asio::awaitable<void> failed(const CoreError& error);
  void scheduled_after(bool ok);

  asio::awaitable<tl::expected<SyncSides, CoreError>> open_sides();
  // The login the pair names, resolved on the blocking pool.
  asio::awaitable<tl::expected<SyncConnectPlan, CoreError>> resolve_login() const;
  asio::awaitable<Reply> judge_folders(const std::string& remote);
  asio::awaitable<tl::expected<ScanMap, CoreError>> scan(const ResolvedEndpoint& side, const FsEndpoint& kind,
                                                        const std::string& root, const IgnoreRules& rules,
                                                        bool remove_stale_temps);
  asio::awaitable<tl::expected<std::optional<ScanEntry>, CoreError>> probe(const ResolvedEndpoint& side,
                                                                           std::string path);
  asio::awaitable<tl::expected<std::uint32_t, CoreError>> apply(const SyncSides& sides,
                                                                const std::vector<SyncAction>& actions);
  // False when the action was skipped because a side moved on.
  asio::awaitable<tl::expected<bool, CoreError>> apply_one(const SyncSides& sides, const SyncAction& action,
                                                           const std::string& stamp, bool& conflict);
  struct Applied {
    tl::expected<bool, CoreError> outcome;
    bool conflict = false;
  };
  // One action as a task of its own (see apply).
  static asio::awaitable<void> apply_alone(std::shared_ptr<PairRunner> self, SyncSides sides, SyncAction action,
                                           std::string stamp, OneShot<Applied>::Sender out);
  // Puts the source's file in place on the destination, made with the
  // source's permission bits `mode` (as just seen); what the written file
  // looked like there, for the snapshot.
  asio::awaitable<tl::expected<ScanEntry, CoreError>> copy(const SyncSides& sides, const SyncAction& action,
                                                           const std::string& stamp, std::optional<std::uint32_t> mode);
  // A small file's copy from the host to its working name on this
  // computer in two round trips and one call on the pool: the source's
  // second look goes out with its open, and the file is read and written
  // whole. Nothing when a side moved on since the plan; `placed` when the
  // copy already stands at its name (a new file).
  using Staged = PairRunnerStaged;
  using StagedResult = tl::expected<std::optional<Staged>, CoreError>;
  asio::awaitable<StagedResult> stage_small_down(const SyncSides& sides, const SyncAction& action);
  // Makes room at the target as the change's kind asks (a conflict copy,
  // the old file to the trash) and puts the working file in its place.
  asio::awaitable<Reply> place(const SyncSides& sides, const SyncAction& action, const std::string& stamp);
  asio::awaitable<Reply> trash(const SyncSides& sides, const std::string& path, const std::string& relative,
                               const std::string& stamp);
  asio::awaitable<void> purge_trash(const SyncSides& sides);
  asio::awaitable<bool> connection_lost(const SyncSides& sides, const CoreError& error);

  std::shared_ptr<SyncManager> manager_;
  SyncPair pair_;
  std::shared_ptr<SyncRunnerShared> shared_;
  // What the watchers wake the runner through, and what its writes ask
  // whether it still runs.
  SyncInbox::Sender wakes_;
  SyncInbox::Receiver inbox_;
  FsOps ops_;
  FileSteps steps_;
  std::optional<std::uint64_t> dismissed_;
  std::optional<HeldPlan> held_;
  std::optional<std::string> blocked_reason_;
  std::optional<SftpLink> kept_;
  // How kept_ was reached, for the further channels of a large file.
  std::optional<SyncConnectPlan> plan_;
  std::unique_ptr<LocalWatcher> local_watcher_;
  // While a plan is applied, its snapshot changes and log rows, written
  // together every so many actions rather than one transaction each.
  struct Progress {
    std::vector<SyncSnapshotChange> changes;
    std::vector<SyncLogEntry> entries;
  };
  std::optional<Progress> progress_;
  // A write of this runner was refused (see writer()).
  bool superseded_ = false;
  // Writes the rows so far; with `go_on` a fresh set collects the next.
  asio::awaitable<Reply> write_progress(bool go_on = false);
  std::shared_ptr<WatchState> watch_state_ = std::make_shared<WatchState>(0);
  std::shared_ptr<RemoteWatchRun> watch_run_;
  // Dropping it aborts the watcher's tasks.
  std::unique_ptr<TaskSet> remote_watcher_;
  Clock::time_point next_scan_{};
  Clock::duration retry_delay_ = 10s;
};

}  // namespace qor
