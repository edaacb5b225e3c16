#include "sync/pair_runner.hpp"

namespace qor {
namespace {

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

}  // namespace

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
  // A large file goes over several channels to the host, as many as a
  // queued transfer of it would take: one channel's receive window caps it
  // at that much per round trip. The links close with this copy.
  std::vector<SftpLink> extra;
  std::vector<std::shared_ptr<SftpClient>> more;
  const ChannelWant want = channels_wanted(action.src->size, 0, sides.source.is_local(), sides.dest.is_local());
  if (want.any() && plan_) {
    auto pool = manager_->ports().connect->connection_pool();
    extra = co_await open_copy_channels(std::move(pool), plan_->spec, plan_->context, want.fewest, want.most,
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

}  // namespace qor
