#include "qor/sync/sync_manager.hpp"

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

namespace qor {

using namespace std::chrono_literals;
using Reply = tl::expected<void, CoreError>;

struct SyncCommand {
  enum class Kind : std::uint8_t { Now, Approve, Dismiss };
  Kind kind = Kind::Now;
  Uuid preview_id;
  std::optional<OneShot<Reply>::Sender> reply;
};

// A runner's inbox: the manager's commands, and the watchers' wake-ups
// that a change was seen, which coalesce.
using SyncInbox = Inbox<SyncCommand>;

// What the manager and a runner share besides the inbox: its status.
struct SyncRunnerShared {
  std::mutex status_mutex;
  SyncStatus status;
  // The last run applied changes and no pass has looked at the folders
  // since: the next pass that finds nothing to do only confirms that run.
  bool apply_unconfirmed = false;
};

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

namespace {

std::int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

std::string format1(std::string_view pattern, std::string_view a) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, a);
  return out;
}
std::string format2(std::string_view pattern, std::string_view a, std::string_view b) {
  return format1(format1(pattern, a), b);
}

bool contains_lower(const std::string& text, std::string_view word) {
  return to_lower(text).find(word) != std::string::npos;
}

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

std::string join_sync_path(const FsEndpoint& side, const std::string& root, std::string_view relative) {
  std::string out = root;
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t slash = relative.find('/', i);
    if (slash == std::string_view::npos) slash = relative.size();
    out = endpoint_join(side, out, relative.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

std::string parent_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}
std::string name_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// The application's own temporary: "." + name + ".qorsync".
bool own_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".qorsync";
  return name.size() > kSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// Where a copy writes first: the target's folder and the hidden working
// file in it.
struct WorkingNames {
  std::string folder;
  std::string temp;
};
WorkingNames working_names(const FsEndpoint& dest, const std::string& dest_root, std::string_view relative) {
  std::string folder = join_sync_path(dest, dest_root, parent_of(relative));
  std::string temp = endpoint_join(dest, folder, "." + name_of(relative) + ".qorsync");
  return {std::move(folder), std::move(temp)};
}

ScanEntry scan_entry_of(const FsEntry& entry) {
  if (entry.kind == FsEntryKind::Dir) return ScanEntry{0, 0, true};
  return ScanEntry{entry.size, entry.modified.value_or(0), false, entry.mode};
}

// A working file on this computer, written whole: its time set, looked at
// for the snapshot, and put at `dest` when one is given. On the pool.
tl::expected<ScanEntry, CoreError> settle_local_working(const std::string& temp, std::int64_t mtime,
                                                        const std::string* dest) {
  struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  (void)::utimensat(AT_FDCWD, temp.c_str(), times, 0);
  auto seen = local_stat(temp);
  if (!seen && seen.error().kind() == CoreError::Kind::NotFound) {
    return tl::unexpected(CoreError::internal("file vanished after writing"));
  }
  if (!seen) return tl::unexpected(std::move(seen.error()));
  if (dest && std::rename(temp.c_str(), dest->c_str()) != 0) return tl::unexpected(fs_io_error(errno, temp));
  return scan_entry_of(*seen);
}

// A copy's failure in the stream's own words; a transport failure reads
// as one.
CoreError copy_failure(const std::string& text) {
  return contains_lower(text, "connection") || contains_lower(text, "channel") ? CoreError::connection(text)
                                                                                : CoreError::io(text);
}

using Probed = tl::expected<std::optional<ScanEntry>, CoreError>;

// A look at one path as the scan would record it; nothing where the path
// is not there. Connection trouble stays an error even where its text
// speaks of something not found, so the caller can go offline.
Probed probed(const tl::expected<FsEntry, CoreError>& entry) {
  if (entry) return std::optional<ScanEntry>(scan_entry_of(*entry));
  const CoreError& error = entry.error();
  if (error.kind() == CoreError::Kind::NotFound) return std::optional<ScanEntry>();
  if (sync_error_is_connection_lost(error)) return tl::unexpected(error);
  const std::string text = error.message();
  if (contains_lower(text, "no such file") || contains_lower(text, "not found") || contains_lower(text, "cannot find")) {
    return std::optional<ScanEntry>();
  }
  return tl::unexpected(error);
}

Probed probed_remote(const SftpResult<SftpAttributes>& attributes, const std::string& path) {
  if (!attributes) return probed(tl::unexpected(fs_sftp_error(attributes.error(), path)));
  return probed(fs_entry_from_sftp_attrs(remote_file_name(path), path, *attributes));
}

// One run of the remote watcher: `inotifywait` on the host, whose lines
// are wake-ups. Shared by its reading task and its 3-second mark.
struct RemoteWatchRun {
  std::mutex mutex;
  Clock::time_point start{};
  bool confirmed = false;
  bool seen_line = false;
  bool ended = false;
};

// 0 not running or ended, 1 running, 2 unavailable on this host.
using WatchState = std::atomic<std::uint8_t>;

std::string remote_watch_command(const std::string& root) {
  return "sh -c 'command -v inotifywait >/dev/null 2>&1 || exit 127; exec inotifywait -mrq -e "
         "close_write,create,delete,moved_to,moved_from --format %w%f -- \"$0\"' " +
         shell_quote(root);
}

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
    return qor::on_store(manager_->blocking(), manager_->hooks().store(), std::move(work));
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
    manager_->hooks().publish(Event(EventKind::SyncStatusChanged, SyncStatusChanged{std::move(status)}));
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
    manager_->hooks().publish(Event(EventKind::SyncNotice, SyncNoticeData{pair_.id, pair_.name, std::move(message)}));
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
      manager_->hooks().publish(Event(EventKind::SyncPairsChanged));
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
  // The large copies under way that asked for further channels, and the
  // turn at counting the sessions free for them.
  std::size_t spreading_ = 0;
  Semaphore channel_turn_{1};
  struct SpreadCount {
    explicit SpreadCount(std::size_t& count) : count_(count) { ++count_; }
    SpreadCount(const SpreadCount&) = delete;
    SpreadCount& operator=(const SpreadCount&) = delete;
    ~SpreadCount() { --count_; }
    std::size_t& count_;
  };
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

asio::awaitable<void> PairRunner::run() {
  if (pair_.direction == SyncDirection::LocalToRemote && pair_.enabled) {
    auto executor = manager_->hooks().executor();
    SyncInbox::Sender wakes = wakes_;
    std::weak_ptr<SyncManager> weak_manager = manager_;
    auto offload = [weak_manager](std::function<void()> work) {
      // Refused once the engine stops, when no folder needs watching any more.
      if (auto manager = weak_manager.lock()) (void)manager->blocking().post(std::move(work));
    };
    const std::string folder = pair_.local_path;
    tl::expected<std::unique_ptr<LocalWatcher>, CoreError> watcher =
        tl::unexpected(CoreError::internal("core stopped"));
    if (executor) {
      auto start = [executor, folder, wakes, offload] {
        auto changed = [wakes] { wakes.wake(); };
        return LocalWatcher::start(*executor, folder, changed, offload);
      };
      watcher = co_await run_blocking(manager_->blocking(), std::move(start));
    }
    if (watcher) {
      local_watcher_ = std::move(*watcher);
    } else {
      co_await log(SyncLogLevel::Warning,
                   format1("cannot watch the local folder ({}); rescanning every 10 min", watcher.error().message()));
    }
  }
  next_scan_ = clock().now();
  status_update(pair_.enabled ? SyncState{SyncState::Idle{}} : SyncState{SyncState::Disabled{}});
  for (;;) {
    if (!co_await wait_turn()) co_return;
    auto outcome = co_await run_once();
    if (!outcome) co_await failed(outcome.error());
    scheduled_after(static_cast<bool>(outcome));
  }
}

asio::awaitable<bool> PairRunner::wait_turn() {
  for (;;) {
    if (inbox_.closed()) co_return false;
    std::optional<SyncCommand> command = inbox_.try_recv();
    const bool changed = inbox_.take_wakeup();
    // A burst of changes makes one run, 2 s after its first.
    if (changed) {
      next_scan_ = std::min(next_scan_, clock().now() + 2s);
      detection_update();
    }
    if (command) {
      co_await handle(std::move(*command));
      continue;
    }
    if (clock().now() >= next_scan_) {
      inbox_.take_wakeup();
      co_return true;
    }
    (void)co_await with_deadline(clock(), next_scan_, inbox_.ready());
  }
}

void PairRunner::scheduled_after(bool ok) {
  if (ok) {
    retry_delay_ = 10s;
    const std::chrono::seconds period =
        pair_.direction == SyncDirection::LocalToRemote
            ? std::chrono::seconds(600)
            : std::chrono::seconds(std::max<std::uint32_t>(pair_.remote_interval_secs, 10));
    next_scan_ = clock().now() + period;
    return;
  }
  next_scan_ = clock().now() + retry_delay_;
  retry_delay_ = std::min<Clock::duration>(retry_delay_ * 2, 300s);
}

asio::awaitable<void> PairRunner::failed(const CoreError& error) {
  const std::string message = error.message();
  if (sync_error_is_connection_lost(error) || blocked_reason_) {
    kept_.reset();
    stop_remote_watcher();
    status_update({SyncState::Offline{message}});
    co_return;
  }
  co_await log(SyncLogLevel::Error, message);
  status_update({SyncState::Error{message}});
}

asio::awaitable<void> PairRunner::handle(SyncCommand command) {
  using Kind = SyncCommand::Kind;
  if (command.kind == Kind::Now) {
    next_scan_ = clock().now();
    co_return;
  }
  auto answer = [&command](Reply reply) {
    if (command.reply) command.reply->send(std::move(reply));
  };
  if (!held_ || held_->preview.id != command.preview_id) {
    answer(tl::unexpected(CoreError::not_found(command.kind == Kind::Approve
                                                   ? "that preview is no longer current; scan again"
                                                   : "that preview is no longer current")));
    co_return;
  }
  if (command.kind == Kind::Dismiss) {
    if (std::holds_alternative<SyncHold::FirstRun>(held_->preview.hold.hold)) {
      answer(tl::unexpected(
          CoreError::invalid_input("the first run cannot be dismissed; approve it, or change or delete the pair")));
      co_return;
    }
    dismissed_ = held_->fingerprint;
    held_.reset();
    co_await log(SyncLogLevel::Info, "changes dismissed");
    status_update({SyncState::Idle{}});
    answer(Reply());
    co_return;
  }
  // An approval is answered with what came of it; under the pause the plan
  // stays held rather than being dropped after a success reply.
  if (manager_->paused()) {
    answer(tl::unexpected(CoreError::invalid_input("syncing is paused")));
    co_return;
  }
  HeldPlan plan = std::move(*held_);
  held_.reset();
  auto outcome = co_await apply_held(std::move(plan));
  if (!outcome) {
    co_await failed(outcome.error());
    scheduled_after(false);
  } else {
    retry_delay_ = 10s;
    next_scan_ = clock().now() + 2s;
  }
  answer(std::move(outcome));
}

asio::awaitable<Reply> PairRunner::apply_held(HeldPlan plan) {
  auto sides = co_await open_sides();
  if (!sides) co_return tl::unexpected(std::move(sides.error()));
  auto done = co_await apply(*sides, plan.preview.actions);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  if (superseded_) co_return stand_down();
  if (!pair_.initialized) {
    if (auto marked = co_await mark_initialized(); !marked) co_return marked;
  }
  run_finished(*done);
  co_return Reply();
}

asio::awaitable<Reply> PairRunner::run_once() {
  if (!pair_.enabled) {
    status_update({SyncState::Disabled{}});
    co_return Reply();
  }
  if (manager_->paused()) {
    status_update({SyncState::Paused{}});
    co_return Reply();
  }
  status_update({SyncState::Scanning{}});
  auto sides = co_await open_sides();
  if (!sides) co_return tl::unexpected(std::move(sides.error()));
  auto rules = compile_ignore_rules(pair_.ignore);
  if (!rules) co_return tl::unexpected(std::move(rules.error()));

  auto root = co_await ops_.stat(sides->source, sides->source_root);
  if (!root) {
    co_return tl::unexpected(CoreError::invalid_input(format2(
        "the source folder {} is not available ({}); nothing was changed", sides->source_root, root.error().message())));
  }
  if (root->kind != FsEntryKind::Dir) {
    co_return tl::unexpected(CoreError::invalid_input(format1("the source {} is not a folder", sides->source_root)));
  }
  auto dest_there = co_await ops_.exists(sides->dest, sides->dest_root);
  if (!dest_there) co_return tl::unexpected(std::move(dest_there.error()));
  if (!*dest_there) {
    if (auto made = co_await steps_.create_dir_all(sides->dest, sides->dest_root); !made) co_return made;
  }
  auto source = co_await scan(sides->source, sides->source_kind, sides->source_root, *rules, false);
  if (!source) co_return tl::unexpected(std::move(source.error()));
  auto dest = co_await scan(sides->dest, sides->dest_kind, sides->dest_root, *rules, true);
  if (!dest) co_return tl::unexpected(std::move(dest.error()));

  const Uuid id = pair_.id;
  // The snapshot belongs to the stored record, and a save that changed the
  // pair's tree or a restore replaces both before the supervisor's next
  // pass replaces this runner: a plan from this runner's record and the new
  // snapshot would apply to folders the stored pair never compared. Read
  // after the snapshot, the record shows any such write the snapshot saw.
  struct Loaded {
    SnapshotMap snapshot;
    bool current = false;
  };
  auto load = [id, planned = pair_](Store& store) -> tl::expected<Loaded, CoreError> {
    auto snapshot = load_sync_snapshot(store, id);
    if (!snapshot) return tl::unexpected(std::move(snapshot.error()));
    auto stored = get_sync_pair(store, id);
    if (!stored && stored.error().code() != ErrorCode::NotFound) return tl::unexpected(std::move(stored.error()));
    return Loaded{std::move(*snapshot), stored && json::to_json(*stored) == json::to_json(planned)};
  };
  auto loaded = co_await on_store(std::move(load));
  if (!loaded) co_return tl::unexpected(std::move(loaded.error()));
  if (!loaded->current) {
    held_.reset();
    status_update({SyncState::Idle{}});
    manager_->wake();
    co_return Reply();
  }
  const SnapshotMap& snapshot = loaded->snapshot;
  SyncPlan plan = sync_plan(*source, *dest, snapshot, pair_.deletions, *rules);

  std::vector<SyncSnapshotChange> changes;
  changes.reserve(plan.record.size() + plan.forget.size());
  for (const auto& row : plan.record) changes.push_back(SyncSnapshotChange{row, false});
  for (const auto& path : plan.forget) changes.push_back(SyncSnapshotChange{SyncSnapshotEntry{path, false, 0, 0, 0, 0}, true});
  auto write_plan = [writer = writer(), changes = std::move(changes)](Store& store) {
    return write_sync_progress(store, writer, changes, {});
  };
  auto written = co_await on_store(std::move(write_plan));
  if (!written) co_return tl::unexpected(std::move(written.error()));
  note_written(written);
  if (superseded_) co_return stand_down();
  for (const SyncNote& note : plan.notes) co_await log(note.level, note.message, note.path);

  if (plan.actions.empty()) {
    held_.reset();
    if (!pair_.initialized) {
      if (auto marked = co_await mark_initialized(); !marked) co_return marked;
    }
    if (superseded_) co_return stand_down();
    run_finished(0);
    co_return Reply();
  }

  std::optional<SyncHold> hold;
  if (!pair_.initialized) {
    hold = SyncHold{SyncHold::FirstRun{}};
  } else {
    const auto files = static_cast<std::uint64_t>(
        std::count_if(snapshot.begin(), snapshot.end(), [](const auto& row) { return !row.second.is_dir; }));
    if (auto hit = sync_count_deletes(plan.actions, files, pair_)) {
      hold = SyncHold{SyncHold::DeleteLimit{hit->deletes, hit->limit}};
    } else if (pair_.mode == SyncMode::Notify) {
      hold = SyncHold{SyncHold::Approval{}};
    }
  }
  const std::uint64_t fingerprint = plan_fingerprint(plan.actions);
  if (!hold) {
    held_.reset();
    dismissed_.reset();
    auto done = co_await apply(*sides, plan.actions);
    if (!done) co_return tl::unexpected(std::move(done.error()));
    if (superseded_) co_return stand_down();
    run_finished(*done);
    co_return Reply();
  }
  if (std::holds_alternative<SyncHold::Approval>(hold->hold) && dismissed_ == fingerprint) {
    held_.reset();
    status_update({SyncState::Idle{}});
    co_return Reply();
  }
  if (!held_ || held_->fingerprint != fingerprint) {
    const std::string count = std::to_string(plan.actions.size());
    const bool one_change = plan.actions.size() == 1;
    std::string message;
    if (std::holds_alternative<SyncHold::FirstRun>(hold->hold)) {
      message = format1(one_change ? "first run: {} change to review" : "first run: {} changes to review", count);
    } else if (const auto* limit = std::get_if<SyncHold::DeleteLimit>(&hold->hold)) {
      message = format2(limit->deletes == 1 ? "held: {} deletion is {}; review before applying"
                                            : "held: {} deletions is {}; review before applying",
                        std::to_string(limit->deletes), limit->limit);
    } else {
      message = format1(one_change ? "{} change waiting for approval" : "{} changes waiting for approval", count);
    }
    held_ = HeldPlan{SyncPreview{Uuid::v4(), pair_.id, *hold, plan.actions, clock().system_ms()}, fingerprint};
    co_await log(SyncLogLevel::Info, message);
    notice(message);
  }
  status_update({SyncState::Waiting{}});
  co_return Reply();
}

// A run's requests wait longer on a silent host than the file browser's:
// nobody watches a run, and a host busy writing a large file (or the trash
// moves of a big plan) may leave one request unanswered for a while. Giving
// up early would mark the pair offline and start the run over.
constexpr std::chrono::seconds kSyncRequestTimeout{60};

asio::awaitable<tl::expected<SyncSides, CoreError>> PairRunner::open_sides() {
  if (kept_ && !kept_->alive()) kept_.reset();
  if (!kept_) {
    auto hooks = manager_->hooks();
    const Uuid host = pair_.host_id;
    const std::optional<Uuid> account = pair_.account_id;
    auto resolve = [hooks, host, account] { return hooks.resolve(host, account); };
    auto plan = co_await run_blocking(manager_->blocking(), std::move(resolve));
    if (!plan) co_return tl::unexpected(std::move(plan.error()));
    auto pool = hooks.pool();
    if (!pool) co_return tl::unexpected(CoreError::internal("core stopped"));
    if (blocked_reason_) {
      if (!pool->has_connection(plan->spec.pool_key)) co_return tl::unexpected(CoreError::connection(*blocked_reason_));
      blocked_reason_.reset();
    }
    auto link = co_await sftp_start_channel(pool, plan->spec, plan->context, kSyncRequestTimeout);
    if (!link) {
      const auto kind = link.error().kind();
      if (kind == CoreError::Kind::HostKeyRejected) {
        blocked_reason_ = "open a terminal to this host once to confirm its host key";
      } else if (kind == CoreError::Kind::AuthFailed || kind == CoreError::Kind::Cancelled) {
        blocked_reason_ =
            "syncing starts when a terminal to this host is open (it needs a password, passphrase or second factor)";
      } else {
        co_return tl::unexpected(std::move(link.error()));
      }
      co_return tl::unexpected(CoreError::connection(*blocked_reason_));
    }
    kept_.emplace(std::move(*link));
    plan_ = std::move(*plan);
  }
  std::string remote(trim_white_space(pair_.remote_path));
  if (remote == "~" || remote.starts_with("~/")) {
    auto home = co_await kept_->client->realpath(".");
    if (!home) co_return tl::unexpected(fs_sftp_error(home.error(), "home folder"));
    std::string_view rest(remote);
    while (!rest.empty() && rest.front() == '~') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    remote = !home->empty() && home->back() == '/' ? *home + std::string(rest) : *home + "/" + std::string(rest);
  }
  if (auto judged = co_await judge_folders(remote); !judged) co_return tl::unexpected(std::move(judged.error()));
  if (pair_.direction == SyncDirection::RemoteToLocal && pair_.use_inotify &&
      !remote_watcher_running() && watch_state_->load() != 2) {
    if (auto started = co_await start_remote_watcher(remote); !started) co_return tl::unexpected(std::move(started.error()));
  }
  SyncSides sides;
  const ResolvedEndpoint remote_side{kept_->client};
  const FsEndpoint remote_kind = FsEndpoint::sftp(pair_.id);
  if (pair_.direction == SyncDirection::LocalToRemote) {
    sides = SyncSides{pair_.local_path, remote, ResolvedEndpoint{}, remote_side, FsEndpoint::local(), remote_kind};
  } else {
    sides = SyncSides{remote, pair_.local_path, remote_side, ResolvedEndpoint{}, remote_kind, FsEndpoint::local()};
  }
  co_return sides;
}

// The folders as each side resolves them, at every run: a link to the top
// level or to the home folder, or one put there since the pair was saved,
// mirrors that as surely as its own name would.
asio::awaitable<Reply> PairRunner::judge_folders(const std::string& remote) {
  PathJudge on_host(manager_->blocking(), ResolvedEndpoint{kept_->client});
  auto there = co_await on_host.judge(remote, FinalLink::Followed);
  if (!there) co_return tl::unexpected(std::move(there.error()));
  if (auto refused = remote_sync_folder_refusal(there->reach)) co_return tl::unexpected(std::move(*refused));
  PathJudge here(manager_->blocking(), ResolvedEndpoint{});
  auto local = co_await here.judge(pair_.local_path, FinalLink::Followed);
  if (!local) co_return tl::unexpected(std::move(local.error()));
  if (auto refused = local_sync_folder_refusal(local->reach)) co_return tl::unexpected(std::move(*refused));
  co_return Reply();
}

asio::awaitable<Reply> PairRunner::start_remote_watcher(const std::string& root) {
  auto hooks = manager_->hooks();
  const Uuid host = pair_.host_id;
  const std::optional<Uuid> account = pair_.account_id;
  auto resolve = [hooks, host, account] { return hooks.resolve(host, account); };
  auto plan = co_await run_blocking(manager_->blocking(), std::move(resolve));
  if (!plan) co_return tl::unexpected(std::move(plan.error()));
  auto executor = hooks.executor();
  auto pool = hooks.pool();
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

constexpr std::size_t kMaxScanEntries = 500'000;
// Rows an application keeps before it writes them.
constexpr std::size_t kProgressRows = 256;
// New files copied at once (see apply): many while they are small, fewer
// once a large one is among them, whose blocks in flight take memory.
constexpr std::size_t kCopiesInFlight = 16;
constexpr std::size_t kSmallCopiesInFlight = 64;
constexpr std::uint64_t kSmallCopy = 256 * 1024;
// The changes that may go at once (see apply).
bool goes_many_at_once(const SyncAction& action) {
  return action.kind == SyncActionKind::Create || action.kind == SyncActionKind::Update ||
         action.kind == SyncActionKind::Delete;
}

asio::awaitable<tl::expected<ScanMap, CoreError>> PairRunner::scan(const ResolvedEndpoint& side,
                                                                  const FsEndpoint& kind, const std::string& root,
                                                                  const IgnoreRules& rules, bool remove_stale_temps) {
  ScanMap map;
  struct Pending {
    std::string folder;
    std::string prefix;
    std::size_t depth = 0;
  };
  std::vector<Pending> stack{{root, std::string(), 0}};
  TreeWalk tree;
  while (!stack.empty()) {
    auto [folder, prefix, depth] = std::move(stack.back());
    stack.pop_back();
    if (auto within = tree.enter(folder, depth); !within) co_return tl::unexpected(std::move(within.error()));
    auto listing = co_await ops_.list_dir(side, folder);
    if (!listing) co_return tl::unexpected(std::move(listing.error()));
    if (auto within = tree.listed(folder, *listing); !within) co_return tl::unexpected(std::move(within.error()));
    for (const FsEntry& entry : listing->entries) {
      // A name a hostile server could use to step out of the folder is
      // never joined onto a path.
      if (!safe_entry_name(entry.name)) continue;
      std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
      if (remove_stale_temps && entry.kind == FsEntryKind::File && own_temporary(entry.name)) {
        (void)co_await steps_.remove_file(side, endpoint_join(kind, folder, entry.name));
        continue;
      }
      if (entry.kind != FsEntryKind::File && entry.kind != FsEntryKind::Dir) continue;
      const bool is_dir = entry.kind == FsEntryKind::Dir;
      if (rules.is_ignored(relative, is_dir)) continue;
      if (is_dir) stack.push_back({endpoint_join(kind, folder, entry.name), relative, depth + 1});
      map.insert_or_assign(std::move(relative), scan_entry_of(entry));
      if (map.size() > kMaxScanEntries) {
        co_return tl::unexpected(CoreError::invalid_input(
            format1("more than {} entries; add ignore rules or pick a smaller folder", std::to_string(kMaxScanEntries))));
      }
    }
  }
  co_return map;
}

asio::awaitable<tl::expected<std::optional<ScanEntry>, CoreError>> PairRunner::probe(const ResolvedEndpoint& side,
                                                                                    std::string path) {
  co_return probed(co_await ops_.stat(side, path));
}

asio::awaitable<bool> PairRunner::connection_lost(const SyncSides& sides, const CoreError& error) {
  if (sync_error_is_connection_lost(error)) co_return true;
  if (kept_ && !kept_->alive()) co_return true;
  const bool remote_source = !sides.source.is_local();
  const ResolvedEndpoint& side = remote_source ? sides.source : sides.dest;
  const std::string root = remote_source ? sides.source_root : sides.dest_root;
  auto answer = co_await with_timeout(clock(), 10s, ops_.lstat(side, root));
  co_return !answer || !*answer;
}

asio::awaitable<tl::expected<std::uint32_t, CoreError>> PairRunner::apply(const SyncSides& sides,
                                                                         const std::vector<SyncAction>& actions) {
  const std::string stamp = utc_timestamp_text(unix_seconds(clock()));
  const auto total = static_cast<std::uint32_t>(actions.size());
  std::uint32_t done = 0, conflicts = 0, position = 0;
  status_update({SyncState::Applying{0, total}});
  auto last_report = clock().now();
  progress_.emplace();
  // New, changed and deleted files touch nothing but their own names (and
  // a name of their own in this run's trash), in folders made before them:
  // a run of them goes many at once, a new one starting as soon as any
  // ends, so each file's round trips overlap the others'. They run on this
  // runner's own strand, taking turns with it over the progress rows, and
  // each holds the runner until it ends; their outcomes are taken in plan
  // order. Folders and conflicts wait for them and go alone.
  auto executor = co_await asio::this_coro::executor;
  struct InFlight {
    OneShot<Applied>::Receiver outcome;
    std::size_t index;
    bool large;
  };
  std::deque<InFlight> flying;
  std::size_t large_flying = 0;
  // Each copy in flight holds a file open on the host: a server that says
  // how many it takes is left half of them, for a file pane and for the
  // large files' further channels, and refuses no open of this run.
  const SftpClient* host = sides.source.is_local() ? sides.dest.sftp.get() : sides.source.sftp.get();
  const auto handles = host ? host->capabilities().limits.max_open_handles : std::nullopt;
  const std::size_t handle_room =
      handles && *handles > 0 ? static_cast<std::size_t>(std::max<std::uint64_t>(*handles / 2, 1)) : SIZE_MAX;
  // Counted while they fly, so a large file waits until few are in flight.
  const auto in_flight_room = [&](const SyncAction& action) {
    const std::size_t room = action.size <= kSmallCopy && large_flying == 0 ? kSmallCopiesInFlight : kCopiesInFlight;
    return std::min(room, handle_room);
  };
  std::optional<CoreError> lost, unwritten;
  bool paused = false;
  std::size_t next = 0;
  while (next < actions.size() || !flying.empty()) {
    if (progress_->changes.size() + progress_->entries.size() >= kProgressRows) {
      if (auto written = co_await write_progress(true); !written) {
        unwritten = std::move(written.error());
        break;
      }
      // The rest is not this runner's to apply any more.
      if (superseded_) break;
    }
    if (!paused && next < actions.size() && manager_->paused()) paused = true;
    const bool more = !paused && next < actions.size();
    if (more && goes_many_at_once(actions[next]) && flying.size() < in_flight_room(actions[next])) {
      auto [sender, receiver] = OneShot<Applied>::channel();
      asio::co_spawn(executor, apply_alone(shared_from_this(), sides, actions[next], stamp, std::move(sender)),
                     asio::detached);
      const bool large = actions[next].size > kSmallCopy;
      large_flying += large ? 1 : 0;
      flying.push_back(InFlight{std::move(receiver), next, large});
      ++next;
      continue;
    }
    Applied applied{true, false};
    std::size_t index = next;
    if (!flying.empty()) {
      InFlight first = std::move(flying.front());
      flying.pop_front();
      large_flying -= first.large ? 1 : 0;
      index = first.index;
      auto got = co_await first.outcome.recv();
      if (got) {
        applied = std::move(*got);
      } else {
        applied.outcome = tl::unexpected(CoreError::internal("the change was dropped"));
      }
    } else if (more) {
      applied.outcome = co_await apply_one(sides, actions[next], stamp, applied.conflict);
      ++next;
    } else {
      break;
    }
    ++position;
    const auto& outcome = applied.outcome;
    if (outcome && *outcome) {
      ++done;
      if (applied.conflict) ++conflicts;
    } else if (!outcome) {
      if (co_await connection_lost(sides, outcome.error())) {
        lost = outcome.error();
        break;
      }
      co_await log(SyncLogLevel::Error, outcome.error().message(), actions[index].path);
    }
    if (clock().now() - last_report > 250ms) {
      status_update({SyncState::Applying{position, total}});
      last_report = clock().now();
    }
  }
  // None outlives the application: what they still do lands in this run's
  // rows.
  while (!flying.empty()) {
    (void)co_await flying.front().outcome.recv();
    flying.pop_front();
  }
  if (unwritten) co_return tl::unexpected(std::move(*unwritten));
  if (lost) {
    const std::string text = lost->message();
    co_await log(SyncLogLevel::Error, "connection lost after " + std::to_string(done) + " of " +
                                          std::to_string(total) + " changes: " + text);
    (void)co_await write_progress();
    co_return tl::unexpected(CoreError::connection("connection lost: " + text));
  }
  if (paused) co_await log(SyncLogLevel::Info, "paused; the rest waits for the next run");
  co_await purge_trash(sides);
  if (done != 0) {
    co_await log(SyncLogLevel::Info,
                 "applied " + std::to_string(done) + " of " + std::to_string(total) + " changes");
  }
  if (auto written = co_await write_progress(); !written) co_return tl::unexpected(std::move(written.error()));
  if (conflicts != 0) {
    notice(std::to_string(conflicts) +
           " file(s) changed on both sides; the destination copies were kept under conflict names");
  }
  co_return done;
}

asio::awaitable<void> PairRunner::apply_alone(std::shared_ptr<PairRunner> self, SyncSides sides, SyncAction action,
                                              std::string stamp, OneShot<Applied>::Sender out) {
  Applied applied{true, false};
  applied.outcome = co_await self->apply_one(sides, action, stamp, applied.conflict);
  out.send(std::move(applied));
}

asio::awaitable<Reply> PairRunner::write_progress(bool go_on) {
  if (!progress_) co_return Reply();
  Progress progress = std::move(*progress_);
  // Copies still in flight go on adding rows while these are written.
  if (go_on) {
    progress_.emplace();
  } else {
    progress_.reset();
  }
  if (progress.changes.empty() && progress.entries.empty()) co_return Reply();
  auto work = [writer = writer(), progress = std::move(progress)](Store& store) {
    return write_sync_progress(store, writer, progress.changes, progress.entries);
  };
  auto written = co_await on_store(std::move(work));
  if (!written) co_return tl::unexpected(std::move(written.error()));
  note_written(written);
  co_return Reply();
}

asio::awaitable<tl::expected<bool, CoreError>> PairRunner::apply_one(const SyncSides& sides,
                                                                     const SyncAction& action,
                                                                     const std::string& stamp, bool& conflict) {
  const bool copies = action.kind == SyncActionKind::Create || action.kind == SyncActionKind::Update ||
                      action.kind == SyncActionKind::Conflict;
  // The copy's outcome: the snapshot row and its log line.
  const auto copied = [this, &action, &conflict](const ScanEntry& written) {
    const ScanEntry s = *action.src;
    progress_->changes.push_back(
        SyncSnapshotChange{SyncSnapshotEntry{action.path, s.is_dir, s.size, s.mtime, written.size, written.mtime},
                           false});
    if (action.kind == SyncActionKind::Conflict) {
      conflict = true;
    } else {
      progress_->entries.push_back(SyncLogEntry{clock().system_ms(), SyncLogLevel::Info,
                                                action.kind == SyncActionKind::Create ? "copied" : "updated",
                                                action.path});
    }
  };
  // Uploads keep the streamed copy: measured beside it, the whole-file
  // one gained them nothing.
  if (copies && !sides.source.is_local() && sides.dest.is_local() && action.src && !action.src->is_dir &&
      action.src->size <= kSmallCopy) {
    auto staged = co_await stage_small_down(sides, action);
    if (!staged) co_return tl::unexpected(std::move(staged.error()));
    if (!*staged) {
      co_await log(SyncLogLevel::Info, "changed since it was planned; left for the next run", action.path);
      co_return false;
    }
    if (!(*staged)->placed) {
      if (auto placed = co_await place(sides, action, stamp); !placed) co_return tl::unexpected(std::move(placed.error()));
    }
    copied((*staged)->written);
    co_return true;
  }
  const std::string src_path = join_sync_path(sides.source_kind, sides.source_root, action.path);
  const std::string dst_path = join_sync_path(sides.dest_kind, sides.dest_root, action.path);
  auto src_now = co_await probe(sides.source, src_path);
  if (!src_now) co_return tl::unexpected(std::move(src_now.error()));
  auto dst_now = co_await probe(sides.dest, dst_path);
  if (!dst_now) co_return tl::unexpected(std::move(dst_now.error()));
  if (*src_now != action.src || *dst_now != action.dst) {
    co_await log(SyncLogLevel::Info, "changed since it was planned; left for the next run", action.path);
    co_return false;
  }
  auto forget = [this, path = action.path]() -> asio::awaitable<Reply> {
    progress_->changes.push_back(SyncSnapshotChange{SyncSnapshotEntry{path, false, 0, 0, 0, 0}, true});
    co_return Reply();
  };
  auto record = [this, &action, &sides, dst_path](const char* missing) -> asio::awaitable<Reply> {
    auto found = co_await probe(sides.dest, dst_path);
    if (!found) co_return tl::unexpected(std::move(found.error()));
    if (!*found) co_return tl::unexpected(CoreError::internal(missing));
    const ScanEntry s = *action.src;
    const SyncSnapshotEntry row{action.path, s.is_dir, s.size, s.mtime, (*found)->size, (*found)->mtime};
    progress_->changes.push_back(SyncSnapshotChange{row, false});
    co_return Reply();
  };
  switch (action.kind) {
    case SyncActionKind::Create:
    case SyncActionKind::Update:
    case SyncActionKind::Conflict: {
      auto written = co_await copy(sides, action, stamp, (*src_now)->mode);
      if (!written) co_return tl::unexpected(std::move(written.error()));
      copied(*written);
      co_return true;
    }
    case SyncActionKind::Delete: {
      if (pair_.deletions == DeletePolicy::Trash) {
        if (auto ok = co_await trash(sides, dst_path, action.path, stamp); !ok) co_return tl::unexpected(std::move(ok.error()));
      } else {
        if (auto ok = co_await steps_.remove_file(sides.dest, dst_path); !ok) co_return tl::unexpected(std::move(ok.error()));
      }
      if (auto ok = co_await forget(); !ok) co_return tl::unexpected(std::move(ok.error()));
      co_await log(SyncLogLevel::Info, pair_.deletions == DeletePolicy::Trash ? "moved to the trash" : "deleted",
                   action.path);
      co_return true;
    }
    case SyncActionKind::Mkdir: {
      if (auto ok = co_await steps_.create_dir_all(sides.dest, dst_path); !ok) co_return tl::unexpected(std::move(ok.error()));
      if (auto ok = co_await record("folder vanished"); !ok) co_return tl::unexpected(std::move(ok.error()));
      co_await log(SyncLogLevel::Info, "folder created", action.path);
      co_return true;
    }
    case SyncActionKind::Rmdir: {
      auto listing = co_await ops_.list_dir(sides.dest, dst_path);
      if (!listing) co_return tl::unexpected(std::move(listing.error()));
      const bool empty = std::all_of(listing->entries.begin(), listing->entries.end(),
                                     [](const FsEntry& e) { return e.name == "." || e.name == ".."; });
      bool removed = false;
      if (empty) {
        // Not recursive: a file that arrives after the listing makes the
        // removal fail instead of being lost.
        auto gone = co_await ops_.remove_tree(sides.dest, dst_path, false);
        if (!gone && sync_error_is_connection_lost(gone.error())) co_return tl::unexpected(std::move(gone.error()));
        removed = static_cast<bool>(gone);
      }
      if (auto ok = co_await forget(); !ok) co_return tl::unexpected(std::move(ok.error()));
      co_await log(SyncLogLevel::Info,
                   removed ? "folder removed" : "folder deleted on the source is not empty on the destination; kept",
                   action.path);
      co_return true;
    }
  }
  co_return true;
}

asio::awaitable<tl::expected<ScanEntry, CoreError>> PairRunner::copy(const SyncSides& sides, const SyncAction& action,
                                                                     const std::string& stamp,
                                                                     std::optional<std::uint32_t> mode) {
  using Written = tl::expected<ScanEntry, CoreError>;
  const std::string src_path = join_sync_path(sides.source_kind, sides.source_root, action.path);
  const std::string dst_path = join_sync_path(sides.dest_kind, sides.dest_root, action.path);
  const auto [folder, temp] = working_names(sides.dest_kind, sides.dest_root, action.path);
  // A large file goes over several channels to the host: one channel's
  // receive window caps it at that much per round trip. The links close
  // with this copy.
  std::vector<SftpLink> extra;
  std::vector<std::shared_ptr<SftpClient>> more;
  // Copies beside it take only the sessions it leaves free: a plan of many
  // large files costs the host one connection, not a login per few files.
  const ChannelWant want = channels_wanted(action.src->size, 0, sides.source.is_local(), sides.dest.is_local(),
                                           spreading_ > 0);
  std::optional<SpreadCount> spreading;
  if (want.any()) spreading.emplace(spreading_);
  if (want.any() && plan_) {
    // One copy counts the free sessions at a time, once those before it
    // hold theirs.
    auto turn = co_await channel_turn_.acquire(1, asio::use_awaitable);
    extra = co_await open_copy_channels(manager_->hooks().pool(), plan_->spec, plan_->context, want.fewest, want.most,
                                        kSyncRequestTimeout);
    for (const auto& link : extra) more.push_back(link.client);
  }
  // Named first: g++ 12 destroys a temporary inside co_await twice.
  std::vector<std::shared_ptr<SftpClient>> read_more;
  std::vector<std::shared_ptr<SftpClient>> write_more;
  (sides.source.is_local() ? write_more : read_more) = std::move(more);
  auto reader = co_await steps_.open_read(sides.source, src_path, 0, action.src->size, std::move(read_more));
  if (!reader) co_return tl::unexpected(std::move(reader.error()));
  // The temporary is created exclusively, so nothing that stands at its
  // name (a link above all) is ever written through. Its folder is there
  // and the destination scan removed our old temporaries, almost always:
  // only a failed create makes the folder and clears the name first. It is
  // made with the source's bits, so the copy is never readable by more
  // people than its original.
  const FileCreation fresh = copy_creation(mode, true);
  std::vector<std::shared_ptr<SftpClient>> write_again = write_more;
  auto writer = co_await steps_.open_write(sides.dest, temp, 0, std::move(write_more), fresh);
  if (!writer) {
    if (auto made = co_await steps_.create_dir_all(sides.dest, folder); !made) {
      co_await (*reader)->close();
      co_return tl::unexpected(std::move(made.error()));
    }
    (void)co_await steps_.remove_file(sides.dest, temp);
    writer = co_await steps_.open_write(sides.dest, temp, 0, std::move(write_again), fresh);
  }
  if (!writer) {
    co_await (*reader)->close();
    co_return tl::unexpected(std::move(writer.error()));
  }
  const CopiedBlocks copied = co_await copy_blocks(**reader, **writer, 0);
  std::optional<std::string> failure;
  if (copied.end != CopiedBlocks::End::Whole) failure = copied.error;
  co_await (*reader)->close();
  auto shut = co_await (*writer)->shutdown();
  if (!failure && !shut) failure = shut.error();
  if (failure) {
    (void)co_await steps_.remove_file(sides.dest, temp);
    co_return tl::unexpected(copy_failure(*failure));
  }
  if (sides.dest.is_local() && action.kind == SyncActionKind::Create) {
    // On this computer the time, the look and the rename of a new file are
    // one call on the pool rather than three.
    auto finish = [temp, dst_path, mtime = action.src->mtime]() -> Written {
      return settle_local_working(temp, mtime, &dst_path);
    };
    co_return co_await run_blocking(manager_->blocking(), std::move(finish));
  }
  // The times go out unanswered; the look at the finished temporary is
  // answered after them, so it sees what the file keeps once renamed.
  co_await steps_.send_attributes(sides.dest, temp, action.src->mtime, std::nullopt);
  auto written = co_await probe(sides.dest, temp);
  if (!written) co_return tl::unexpected(std::move(written.error()));
  if (!*written) co_return tl::unexpected(CoreError::internal("file vanished after writing"));
  if (auto placed = co_await place(sides, action, stamp); !placed) co_return tl::unexpected(std::move(placed.error()));
  co_return Written(**written);
}

// The bytes of a copy written to its working file on this computer, where
// the destination still looks as `planned`; a new file is then also put
// at its name, in the same call.
struct LocalWrite {
  std::string dest;
  std::optional<ScanEntry> planned;
  WorkingNames names;
  std::string bytes;
  std::uint32_t mode = 0600;
  std::int64_t mtime = 0;
  bool place = false;
};

tl::expected<std::optional<PairRunnerStaged>, CoreError> write_local_small(const LocalWrite& w) {
  auto now = probed(local_stat(w.dest));
  if (!now) return tl::unexpected(std::move(now.error()));
  if (*now != w.planned) return std::optional<PairRunnerStaged>();
  // Created exclusively, never through a link that stands at the name;
  // only a failed create makes the folder and clears the name first.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const char* temp = w.names.temp.c_str();
  int fd = ::open(temp, flags, static_cast<mode_t>(w.mode));
  if (fd < 0) {
    std::error_code error;
    std::filesystem::create_directories(w.names.folder, error);
    if (error) return tl::unexpected(fs_io_error(error.value(), w.names.folder));
    (void)::unlink(temp);
    fd = ::open(temp, flags, static_cast<mode_t>(w.mode));
    if (fd < 0) return tl::unexpected(fs_io_error(errno, w.names.temp));
  }
  std::size_t done = 0;
  int failed = 0;
  while (done < w.bytes.size()) {
    const ssize_t n = ::write(fd, w.bytes.data() + done, w.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    (void)::unlink(temp);
    return tl::unexpected(fs_io_error(failed, w.names.temp));
  }
  auto settled = settle_local_working(w.names.temp, w.mtime, w.place ? &w.dest : nullptr);
  if (!settled) return tl::unexpected(std::move(settled.error()));
  return std::optional<PairRunnerStaged>(PairRunnerStaged{*settled, w.place});
}

asio::awaitable<PairRunner::StagedResult> PairRunner::stage_small_down(const SyncSides& sides,
                                                                      const SyncAction& action) {
  const std::string src_path = join_sync_path(sides.source_kind, sides.source_root, action.path);
  SftpClient& client = *sides.source.sftp;
  // The source's second look and its open go out together; a file that
  // moved on is closed unread.
  auto look = co_await client.send_stat(src_path);
  if (!look) co_return tl::unexpected(fs_sftp_error(look.error(), src_path));
  auto open = co_await client.send_open(src_path, kSftpRead);
  if (!open) co_return tl::unexpected(fs_sftp_error(open.error(), src_path));
  auto looked = co_await client.attributes(std::move(*look));
  const Probed now = probed_remote(looked, src_path);
  auto handle = co_await client.handle(std::move(*open));
  if (!now || *now != action.src) {
    if (handle) (void)co_await client.send_close(*handle);
    if (!now) co_return tl::unexpected(now.error());
    co_return std::optional<Staged>();
  }
  if (!handle) co_return tl::unexpected(fs_sftp_error(handle.error(), src_path));
  // Its data and its end come back in one round trip; it may grow a little
  // while it is read, as a streamed copy allows.
  const std::uint64_t bound = action.src->size + growth_allowance(action.src->size);
  std::string bytes;
  std::optional<CoreError> failure;
  {
    SftpReadAhead ahead(sides.source.sftp, *handle, 0, action.src->size, kSftpDepth);
    for (;;) {
      auto data = co_await ahead.next();
      if (!data) {
        failure = copy_failure(data.error().message());
        break;
      }
      if (data->empty()) break;
      if (bytes.size() + data->size() > bound) {
        failure = CoreError::io(std::string(kGrewWhileCopied));
        break;
      }
      bytes += *data;
    }
    co_await ahead.drain();
  }
  // Nothing depends on a read handle's close: it goes out unanswered.
  (void)co_await client.send_close(*handle);
  if (failure) co_return tl::unexpected(std::move(*failure));

  LocalWrite write{join_sync_path(sides.dest_kind, sides.dest_root, action.path),
                   action.dst,
                   working_names(sides.dest_kind, sides.dest_root, action.path),
                   std::move(bytes),
                   copy_creation((*now)->mode, true).mode & 0777,
                   action.src->mtime,
                   action.kind == SyncActionKind::Create};
  auto work = [write = std::move(write)] { return write_local_small(write); };
  co_return co_await run_blocking(manager_->blocking(), std::move(work));
}

asio::awaitable<Reply> PairRunner::place(const SyncSides& sides, const SyncAction& action, const std::string& stamp) {
  const std::string dst_path = join_sync_path(sides.dest_kind, sides.dest_root, action.path);
  const auto [folder, temp] = working_names(sides.dest_kind, sides.dest_root, action.path);
  if (action.kind == SyncActionKind::Conflict) {
    std::function<bool(const std::string&)> none;
    auto free = co_await steps_.unique_name(sides.dest, folder, sync_conflict_name(name_of(action.path),
                                                                                   unix_seconds(clock())), none);
    if (!free) co_return tl::unexpected(std::move(free.error()));
    if (auto moved = co_await steps_.rename(sides.dest, dst_path, endpoint_join(sides.dest_kind, folder, *free));
        !moved) {
      co_return tl::unexpected(std::move(moved.error()));
    }
    co_await log(SyncLogLevel::Warning, "changed on both sides; the destination copy was kept as " + *free,
                 action.path);
  } else if (action.kind == SyncActionKind::Update && pair_.deletions != DeletePolicy::Delete) {
    if (auto ok = co_await trash(sides, dst_path, action.path, stamp); !ok) co_return ok;
  }
  // Usually nothing stands at the name any more (a new file, or the old one
  // moved aside above), and a plain rename puts the copy there in one
  // request; it is refused on a host where a file does stand, which then
  // goes the replacing way.
  if (auto moved = co_await steps_.rename(sides.dest, temp, dst_path); moved) co_return Reply();
  co_return co_await steps_.replace_file(sides.dest, temp, dst_path);
}

asio::awaitable<Reply> PairRunner::trash(const SyncSides& sides, const std::string& path, const std::string& relative,
                                         const std::string& stamp) {
  const std::string run_folder = join_sync_path(sides.dest_kind, sides.dest_root, ".qor-trash/" + stamp);
  const std::string parent = join_sync_path(sides.dest_kind, run_folder, parent_of(relative));
  if (auto ok = co_await steps_.create_dir_all(sides.dest, parent); !ok) co_return ok;
  std::function<bool(const std::string&)> none;
  auto free = co_await steps_.unique_name(sides.dest, parent, name_of(relative), none);
  if (!free) co_return tl::unexpected(std::move(free.error()));
  co_return co_await steps_.rename(sides.dest, path, endpoint_join(sides.dest_kind, parent, *free));
}

asio::awaitable<void> PairRunner::purge_trash(const SyncSides& sides) {
  const std::string trash_root = join_sync_path(sides.dest_kind, sides.dest_root, ".qor-trash");
  auto listing = co_await ops_.list_dir(sides.dest, trash_root);
  if (!listing) co_return;
  const std::int64_t days = std::max<std::uint32_t>(pair_.trash_retention_days, 1);
  const std::int64_t cutoff = unix_seconds(clock()) - days * 86'400;
  for (const FsEntry& entry : listing->entries) {
    if (entry.kind != FsEntryKind::Dir || !safe_entry_name(entry.name)) continue;
    auto at = parse_utc_timestamp_text(entry.name);
    if (!at || *at >= cutoff) continue;
    auto removed = co_await ops_.remove_tree(sides.dest, endpoint_join(sides.dest_kind, trash_root, entry.name), true);
    if (removed) {
      co_await log(SyncLogLevel::Info, "emptied trash from " + entry.name);
    } else {
      co_await log(SyncLogLevel::Warning, "could not empty trash " + entry.name + ": " + removed.error().message());
    }
  }
}

}  // namespace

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

SyncManager::SyncManager(std::shared_ptr<Clock> clock, std::shared_ptr<BlockingPool> blocking, SyncHooks hooks)
    : clock_(std::move(clock)), blocking_(std::move(blocking)), hooks_(std::move(hooks)) {}

SyncManager::~SyncManager() { stop_all(); }

asio::awaitable<void> SyncManager::timer_task(std::weak_ptr<SyncManager> weak) {
  for (;;) {
    std::shared_ptr<Clock> clock;
    std::optional<asio::awaitable<void>> wait;
    {
      auto manager = weak.lock();
      if (!manager) co_return;
      co_await manager->supervise();
      clock = manager->clock_;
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
  auto hooks = hooks_;
  auto read_pass = [hooks]() {
    Pass out;
    auto store = hooks.store();
    if (!store) return out;
    out.store_ok = true;
    auto settings = load_app_settings(**store);
    out.paused = settings && settings->sync_paused;
    if (auto pairs = list_sync_pairs(**store)) out.pairs = std::move(*pairs);
    return out;
  };
  Pass pass = co_await run_blocking(*blocking_, std::move(read_pass));
  if (!pass.store_ok) {
    stop_all();
    co_return;
  }
  const bool was_paused = paused_.exchange(pass.paused);
  if (!pass.pairs) co_return;
  auto executor = hooks_.executor();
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
