#include "transfer/transfer_run.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "qor/fs/local_fs.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/transfer/copy_channels.hpp"
#include "transfer/partial_ledger.hpp"

namespace qor {
namespace {

constexpr auto kPublishInterval = std::chrono::milliseconds(250);
constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr const char* kPartialSuffix = ".qorpart";
// A download to this computer of at least this much first makes sure the
// disk has room for it, and looks again after each stretch of this much:
// the size a server gives may be anything (2^62 bytes, say), and other
// copies fill the same disk meanwhile.
constexpr std::uint64_t kRoomCheckedFrom = 16ull << 20;
constexpr std::uint64_t kRoomCheckedEvery = 256ull << 20;

ConflictAction action_of(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::Skip:
      return ConflictAction::Skip;
    case ConflictPolicy::Overwrite:
      return ConflictAction::Overwrite;
    case ConflictPolicy::OverwriteIfNewer:
      return ConflictAction::OverwriteIfNewer;
    case ConflictPolicy::Rename:
      return ConflictAction::Rename;
    case ConflictPolicy::Ask:
      break;
  }
  return ConflictAction::Cancel;
}

TransferState state(auto value) { return TransferState{value}; }

// A file on this computer's disk that could not be written: the system's
// words for it, as for any local failure, after what the copy was doing.
CoreError local_failure(std::string_view step, int error_number, const std::string& path, const std::string& more) {
  const CoreError base = fs_io_error(error_number, path);
  std::string text = std::string(step) + base.detail() + more;
  switch (base.kind()) {
    case CoreError::Kind::NotFound:
      return CoreError::not_found(std::move(text));
    case CoreError::Kind::Io:
      return CoreError::io(std::move(text));
    default:
      return CoreError::invalid_input(std::move(text));
  }
}

using FreeName = OneShot<FsResult<std::string>>;

// A free function, not a lambda: the spawned frame owns its arguments, so
// a run that ends before the answer leaves nothing dangling.
asio::awaitable<void> find_partial_name(std::shared_ptr<BlockingPool> pool, ResolvedEndpoint side,
                                        std::string target, FreeName::Sender out) {
  FileSteps steps(*pool);
  auto found = co_await steps.free_sibling(side, std::move(target), kPartialSuffix);
  out.send(std::move(found));
}

}  // namespace

void TransferRun::free_lane() {
  if (std::exchange(lane_freed_, true)) return;
  manager_.free_lane(*job_);
}

TransferRun::TransferRun(TransferManager& manager, std::shared_ptr<TransferJob> job)
    : manager_(manager), job_(std::move(job)), steps_(*manager.blocking_), ops_(*manager.blocking_) {
  std::lock_guard lock(job_->mutex);
  claimed_ = destination_key(job_->info.to, job_->info.to_path);
}

asio::awaitable<tl::expected<TransferState, CoreError>> TransferRun::run() {
  auto outcome = co_await attempt();
  // A partial file made up front that the copy did not take (it was
  // skipped, or failed before writing) goes again.
  if (opened_) co_await drop_opened();
  co_return outcome;
}

asio::awaitable<void> TransferRun::drop_opened() {
  Opened opened = std::move(*opened_);
  opened_.reset();
  (void)co_await opened.writer->shutdown();
  (void)co_await remove_partial(opened.path);
}

asio::awaitable<tl::expected<TransferState, CoreError>> TransferRun::attempt() {
  {
    std::lock_guard lock(job_->mutex);
    from_ = job_->info.from;
    to_ = job_->info.to;
    from_path_ = job_->info.from_path;
    to_path_ = job_->info.to_path;
  }
  auto source = co_await manager_.ports_.sides->open(from_);
  if (!source) co_return tl::unexpected(std::move(source.error()));
  source_ = std::move(*source);
  auto target = co_await manager_.ports_.sides->open(to_);
  if (!target) co_return tl::unexpected(std::move(target.error()));
  target_ = std::move(*target);

  std::optional<FsEntry> listed;
  bool met = false;
  {
    std::lock_guard lock(job_->mutex);
    listed = std::exchange(job_->listed, std::nullopt);
    met = std::exchange(job_->target_met, false);
  }
  if (listed) {
    source_entry_ = std::move(*listed);
  } else {
    auto entry = co_await ops_.stat(source_, from_path_);
    if (!entry) co_return tl::unexpected(std::move(entry.error()));
    source_entry_ = std::move(*entry);
  }
  {
    std::lock_guard lock(job_->mutex);
    job_->info.size = source_entry_.size;
  }

  co_await take_left_partial();
  bool there = met;
  if (!met) {
    auto looked = co_await look_at_target();
    if (!looked) co_return tl::unexpected(std::move(looked.error()));
    there = *looked;
  }
  if (there) {
    auto settled = co_await settle_conflict();
    if (!settled) co_return tl::unexpected(std::move(settled.error()));
    if (!*settled) {
      // Parked until its turn, it holds no handle: a folder that meets
      // many old copies keeps none open on the server while it waits.
      if (opened_) co_await drop_opened();
      {
        std::lock_guard lock(job_->mutex);
        job_->listed = source_entry_;
        job_->target_met = true;
      }
      parked_ = true;
      co_return state(TransferRunning{});
    }
    switch (**settled) {
      case ConflictAction::Skip:
        co_await drop_held_partial();
        co_return state(TransferSkipped{});
      case ConflictAction::Cancel:
        co_return state(TransferCancelled{});
      case ConflictAction::Overwrite:
        break;
      case ConflictAction::OverwriteIfNewer: {
        auto existing = co_await ops_.stat(target_, to_path_);
        if (!existing) co_return tl::unexpected(std::move(existing.error()));
        if (source_entry_.modified.value_or(0) <= existing->modified.value_or(0)) {
          co_await drop_held_partial();
          co_return state(TransferSkipped{});
        }
        break;
      }
      case ConflictAction::Rename: {
        // A partial file made beside the old name goes with it.
        if (opened_) co_await drop_opened();
        auto renamed = co_await take_free_name();
        if (!renamed) co_return tl::unexpected(std::move(renamed.error()));
        // The partial file's name was found beside the old target.
        looked_up_.reset();
        // One a crash left beside the new name is this copy's to take.
        co_await take_left_partial();
        break;
      }
    }
  }
  co_return co_await copy();
}

asio::awaitable<FsResult<bool>> TransferRun::look_at_target() {
  bool fresh = false;
  {
    std::lock_guard lock(job_->mutex);
    fresh = !job_->partial_path;
  }
  if (fresh && !target_.is_local() && source_entry_.size < kSpreadFrom) {
    // A file an earlier create may have made is settled first: the create
    // below would take it for the user's.
    if (auto cleared = co_await clear_unconfirmed(); !cleared) co_return tl::unexpected(std::move(cleared.error()));
    // To a host, the partial file is made in the same round trip. Whether
    // the name was free is known only with the answers, and a crash or a
    // cut may come first: the file is recorded as one the create may make.
    const std::string partial = fresh_partial_name(to_path_, kPartialSuffix);
    note_unconfirmed(partial);
    const FileCreation creation = copy_creation(source_entry_.mode, true);
    auto started = co_await steps_.open_fresh(target_, to_path_, kPartialSuffix, creation);
    if (!started || started->unconfirmed) {
      // Not known whether it was made: the record is kept (and stored before
      // the run ends) for a later run to look.
      if (PartialLedger* ledger = manager_.ports_.partials.get(); ledger != nullptr && to_side_) {
        co_await ledger->written();
      }
      if (!started) co_return tl::unexpected(std::move(started.error()));
    } else if (started->path) {
      {
        std::lock_guard lock(job_->mutex);
        job_->partial_unconfirmed.reset();
      }
      // Its row now says the file is this copy's.
      own_partial(*started->path);
    } else {
      forget_unconfirmed(partial);
    }
    if (started->writer) opened_ = Opened{*started->path, std::move(started->writer)};
    if (started->failure) co_return tl::unexpected(std::move(*started->failure));
    co_return started->target_there;
  }
  if (fresh && target_.is_local()) {
    // Both looks in one call on the pool, which makes the partial file
    // too when no conflict can follow.
    auto look = co_await steps_.look_local(to_path_, kPartialSuffix, copy_creation(source_entry_.mode, true));
    if (!look) co_return tl::unexpected(std::move(look.error()));
    if (look->writer) {
      own_partial(*look->partial);
      opened_ = Opened{*look->partial, std::move(look->writer)};
    } else if (look->partial) {
      looked_up_ = Partial{std::move(*look->partial), 0};
    }
    co_return look->there;
  }
  // Whether the target is there and where a fresh partial file could go,
  // asked together: one round trip instead of two.
  std::optional<FreeName::Receiver> free_name;
  if (fresh) {
    auto [sender, receiver] = FreeName::channel();
    free_name.emplace(std::move(receiver));
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, find_partial_name(manager_.blocking_, target_, to_path_, std::move(sender)),
                   asio::detached);
  }
  auto there = co_await ops_.exists(target_, to_path_);
  if (!there) co_return tl::unexpected(std::move(there.error()));
  if (free_name) {
    auto found = co_await free_name->recv();
    if (found && *found) looked_up_ = Partial{std::move(**found), 0};
  }
  co_return *there;
}

asio::awaitable<FsResult<void>> TransferRun::clear_unconfirmed() {
  std::optional<std::string> left;
  {
    std::lock_guard lock(job_->mutex);
    left = job_->partial_unconfirmed;
  }
  if (!left) co_return FsResult<void>();
  // The create whose answer a cut took writes nothing before it is
  // answered, so only an empty file can be the one it made. The note goes
  // only once that is settled: a look or removal the link takes leaves it
  // for the next run.
  auto entry = co_await ops_.lstat(target_, *left);
  if (!entry) {
    if (entry.error().kind() != CoreError::Kind::NotFound) co_return tl::unexpected(std::move(entry.error()));
  } else if (entry->kind == FsEntryKind::File && entry->size == 0) {
    auto removed = co_await steps_.remove_file(target_, *left);
    if (!removed && removed.error().kind() != CoreError::Kind::NotFound) co_return removed;
  }
  forget_unconfirmed(*left);
  co_return FsResult<void>();
}

asio::awaitable<tl::expected<std::optional<ConflictAction>, CoreError>> TransferRun::settle_conflict() {
  Uuid id;
  Uuid batch;
  bool windowed = false;
  {
    std::lock_guard lock(job_->mutex);
    id = job_->info.id;
    batch = job_->info.batch;
    windowed = job_->windowed;
  }
  if (job_->options.conflict != ConflictPolicy::Ask) co_return action_of(job_->options.conflict);
  if (auto remembered = manager_.batch_decision(batch)) co_return *remembered;
  // Only a job on a lane asks, so no more questions are open at once than
  // lanes. One flying beside the lanes waits parked for a lane, or for an
  // answer for all that settles it first.
  if (windowed) co_return std::nullopt;

  FileConflictPrompt question;
  question.transfer_id = id;
  question.target = to_path_;
  question.source_size = source_entry_.size;
  question.source_modified = source_entry_.modified;
  if (auto existing = co_await ops_.stat(target_, to_path_)) {
    question.target_size = existing->size;
    question.target_modified = existing->modified;
  }
  PromptKind kind{question};
  auto answer = co_await manager_.prompts_->ask(std::nullopt, std::nullopt, std::move(kind));
  if (!answer) co_return ConflictAction::Cancel;
  const ConflictChoice choice = answer->conflict_choice();
  if (choice.apply_to_all) manager_.remember_decision(batch, choice.action);
  co_return choice.action;
}

asio::awaitable<tl::expected<bool, CoreError>> TransferRun::take_free_name() {
  std::string name;
  {
    std::lock_guard lock(job_->mutex);
    name = job_->info.name;
  }
  const std::string folder = endpoint_parent(to_, to_path_);
  // A name another running job is writing to counts as taken.
  auto taken = [&manager = manager_, to = to_](const std::string& path) {
    return manager.destination_busy(destination_key(to, path));
  };
  for (;;) {
    auto free = co_await steps_.unique_name(target_, folder, name, taken);
    if (!free) co_return tl::unexpected(std::move(free.error()));
    const std::string path = endpoint_join(to_, folder, *free);
    const std::string key = destination_key(to_, path);
    if (!manager_.claim_destination(key)) continue;
    manager_.release_destination(claimed_);
    claimed_ = key;
    to_path_ = path;
    {
      std::lock_guard lock(job_->mutex);
      job_->info.name = *free;
      job_->info.to_path = path;
    }
    co_return true;
  }
}

asio::awaitable<FsResult<TransferRun::Partial>> TransferRun::take_partial() {
  if (opened_) co_return Partial{opened_->path, 0};
  const std::pair<std::uint64_t, std::optional<std::int64_t>> seen{source_entry_.size, source_entry_.modified};
  std::optional<std::pair<std::uint64_t, std::optional<std::int64_t>>> origin;
  std::optional<std::string> mine;
  {
    std::lock_guard lock(job_->mutex);
    origin = job_->partial_origin;
    mine = job_->partial_path;
  }
  if (mine) {
    auto existing = co_await ops_.lstat(target_, *mine);
    if (existing) {
      // Continue only the file this job began from this very source: one
      // left by a source that has changed since would splice two contents.
      // An empty one is made afresh: a continued file is opened as it
      // stands, and one at offset 0 is created exclusively.
      const bool same_source = existing->kind == FsEntryKind::File && origin == seen;
      if (same_source && existing->size > 0 && existing->size < source_entry_.size) {
        own_partial(*mine);
        co_return Partial{*mine, existing->size};
      }
      // One that stays would be taken for the user's beside the fresh one.
      if (auto removed = co_await remove_partial(*mine); !removed) co_return tl::unexpected(std::move(removed.error()));
    } else if (existing.error().kind() != CoreError::Kind::NotFound) {
      // Whether it is there is not known (the link went as it was looked
      // at): the job keeps it for its next run to find.
      co_return tl::unexpected(std::move(existing.error()));
    } else {
      release_partial(*mine);
    }
  }
  // A "<name>.qorpart" this job did not make is the user's: left alone.
  FsResult<std::string> path;
  if (looked_up_) {
    path = std::move(looked_up_->path);
    looked_up_.reset();
  } else {
    path = co_await steps_.free_sibling(target_, to_path_, kPartialSuffix);
  }
  if (!path) co_return tl::unexpected(std::move(path.error()));
  own_partial(*path);
  co_return Partial{std::move(*path), 0};
}

asio::awaitable<std::string> TransferRun::what_partial_holds(const std::string& partial) {
  const auto size = co_await keep_unless_empty(partial);
  if (!size) co_return std::string();
  co_return "; the partial file " + partial + " holds " + std::to_string(*size) + " bytes";
}

asio::awaitable<std::optional<std::uint64_t>> TransferRun::keep_unless_empty(const std::string& partial) {
  auto entry = co_await ops_.lstat(target_, partial);
  if (!entry || entry->kind != FsEntryKind::File) co_return std::nullopt;
  if (entry->size == 0 && co_await remove_partial(partial)) co_return std::nullopt;
  co_return entry->size;
}

asio::awaitable<void> TransferRun::drop_held_partial() {
  std::optional<std::string> held;
  {
    std::lock_guard lock(job_->mutex);
    held = job_->partial_path;
  }
  if (held) (void)co_await remove_partial(*held);
}

asio::awaitable<CoreError> TransferRun::write_failure(const FileWriter& writer, std::string_view step,
                                                      const std::string& partial, const std::string& text) {
  const std::string held = co_await what_partial_holds(partial);
  if (const int error_number = writer.system_error(); error_number != 0)
    co_return local_failure(step, error_number, partial, held);
  co_return CoreError::connection(std::string(step) + partial + ": " + text + held);
}

asio::awaitable<FsResult<void>> TransferRun::room_for(const std::string& partial, std::uint64_t written) {
  if (!target_.is_local() || source_entry_.size <= written) co_return FsResult<void>();
  const std::uint64_t still = source_entry_.size - written;
  if (still < kRoomCheckedFrom) co_return FsResult<void>();
  auto work = [partial] { return local_free_bytes(partial); };
  auto free = co_await run_blocking(*manager_.blocking_, std::move(work));
  if (!free) co_return tl::unexpected(std::move(free.error()));
  if (*free >= still) co_return FsResult<void>();
  co_return tl::unexpected(CoreError::io(partial + ": not enough free space on this computer's disk: " +
                                         std::to_string(still) + " bytes still to write, " + std::to_string(*free) +
                                         " free"));
}

void TransferRun::report_progress(std::uint64_t total) {
  const auto now = manager_.clock_->now();
  if (now - last_publish_ < kPublishInterval) return;
  const double seconds =
      std::max(std::chrono::duration<double>(now - window_start_).count(), 0.001);
  const double speed = static_cast<double>(window_bytes_) / seconds;
  {
    std::lock_guard lock(job_->mutex);
    job_->info.transferred = total;
    job_->info.bytes_per_sec = speed >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(speed);
  }
  manager_.publish(job_);
  last_publish_ = now;
  if (now - window_start_ > kSpeedWindow) {
    window_start_ = now;
    window_bytes_ = 0;
  }
}

asio::awaitable<tl::expected<TransferState, CoreError>> TransferRun::copy() {
  auto taken = co_await take_partial();
  if (!taken) co_return tl::unexpected(std::move(taken.error()));
  const std::string partial = std::move(taken->path);
  const std::uint64_t offset = taken->offset;
  {
    std::lock_guard lock(job_->mutex);
    job_->info.transferred = offset;
    job_->info.resumable = offset > 0;
  }
  // A fresh copy has nothing new to show until its progress does: a small
  // file is published once, when it ends.
  if (offset > 0) manager_.publish(job_);

  // A large copy to or from a host goes over several channels.
  std::vector<std::shared_ptr<SftpClient>> more;
  const ChannelWant want = channels_wanted(source_entry_.size, offset, source_.is_local(), target_.is_local());
  const bool spread_reads = want.any() && want.reads;
  if (want.any()) {
    const FsEndpoint& spread_side = spread_reads ? from_ : to_;
    extra_links_ = co_await manager_.ports_.sides->extra_channels(spread_side, want.fewest, want.most);
    for (const auto& link : extra_links_) more.push_back(link.client);
  }
  // One channel writes in order; only further ones can leave gaps.
  const bool spread_writes = want.any() && !want.reads && !more.empty();
  std::vector<std::shared_ptr<SftpClient>> read_more;
  std::vector<std::shared_ptr<SftpClient>> write_more;
  (spread_reads ? read_more : write_more) = std::move(more);
  // Blocks written over several channels land in any order: a run that
  // fails may leave gaps below the partial file's end, so the next run
  // starts that file again.
  const auto forget_partial = [this, spread_writes] {
    if (!spread_writes) return;
    std::lock_guard lock(job_->mutex);
    job_->partial_origin.reset();
  };
  // A crash gives no chance to say so: such a file is never continued by
  // a later start of the program.
  if (spread_writes) spoil_partial(partial);
  auto reader = co_await steps_.open_read(source_, from_path_, offset, source_entry_.size, std::move(read_more));
  if (!reader) co_return tl::unexpected(std::move(reader.error()));
  // Made new (never through something that appeared at its name since) with
  // the source's permissions.
  const FileCreation creation = copy_creation(source_entry_.mode, offset == 0);
  FsResult<std::unique_ptr<FileWriter>> writer;
  if (opened_ && opened_->path == partial) {
    writer = std::move(opened_->writer);
    opened_.reset();
  } else {
    writer = co_await steps_.open_write(target_, partial, offset, std::move(write_more), creation);
  }
  if (!writer) {
    co_await (*reader)->close();
    co_return tl::unexpected(std::move(writer.error()));
  }
  if (auto room = co_await room_for(partial, offset); !room) {
    co_await (*reader)->close();
    (void)co_await (*writer)->shutdown();
    (void)co_await keep_unless_empty(partial);
    co_return tl::unexpected(std::move(room.error()));
  }
  // A small file flying beside the lanes sends its data to a host only
  // while little is ahead of the servers, and holds that room until the
  // server has answered its writes and its close.
  SemaphorePermit ahead;
  bool windowed = false;
  {
    std::lock_guard lock(job_->mutex);
    windowed = job_->windowed;
  }
  if (windowed && !target_.is_local() && source_entry_.size > offset) {
    const auto room =
        static_cast<std::size_t>(std::min<std::uint64_t>(source_entry_.size - offset, kBytesAheadOfServer));
    auto taken = co_await manager_.data_ahead_.acquire(room, asio::use_awaitable);
    if (taken) ahead = std::move(*taken);
  }
  last_publish_ = window_start_ = manager_.clock_->now();
  window_bytes_ = 0;
  // Between blocks: the progress, the room left on this computer's disk,
  // and a pause or cancel asked.
  struct Pace final : CopyPace {
    Pace(TransferRun& r, const std::string& p, std::uint64_t from) : run(r), partial(p), seen(from), room_seen_at(from) {}
    asio::awaitable<bool> go_on(std::uint64_t total) override {
      if (total != seen) {
        run.window_bytes_ += total - seen;
        seen = total;
        run.report_progress(total);
        if (total - room_seen_at >= kRoomCheckedEvery) {
          room_seen_at = total;
          if (auto room = co_await run.room_for(partial, total); !room) {
            roomless = std::move(room.error());
            co_return false;
          }
        }
      }
      asked = static_cast<TransferControl>(run.job_->control.load());
      co_return asked == TransferControl::None;
    }
    TransferRun& run;
    const std::string& partial;
    std::uint64_t seen;
    std::uint64_t room_seen_at;
    TransferControl asked = TransferControl::None;
    std::optional<CoreError> roomless;
  };
  Pace pace(*this, partial, offset);
  const CopiedBlocks copied = co_await copy_blocks(**reader, **writer, offset, &pace);
  using End = CopiedBlocks::End;
  if (copied.end != End::Whole) {
    co_await (*reader)->close();
    (void)co_await (*writer)->shutdown();
  }
  if (copied.end == End::Stopped && pace.roomless) co_return tl::unexpected(std::move(*pace.roomless));
  if (copied.end == End::Stopped && pace.asked == TransferControl::Cancel) {
    (void)co_await remove_partial(partial);
    co_return state(TransferCancelled{});
  }
  if (copied.end == End::Stopped) {
    {
      std::lock_guard lock(job_->mutex);
      job_->info.resumable = true;
    }
    co_return state(TransferPaused{});
  }
  if (copied.end == End::ReadFailed) {
    forget_partial();
    (void)co_await keep_unless_empty(partial);
    co_return tl::unexpected(CoreError::connection("reading " + from_path_ + ": " + copied.error));
  }
  if (copied.end == End::WriteFailed) {
    forget_partial();
    co_return tl::unexpected(co_await write_failure(**writer, "writing ", partial, copied.error));
  }
  co_await (*reader)->close();
  std::optional<std::int64_t> modified;
  std::optional<std::uint32_t> mode;
  if (job_->options.preserve_times) modified = source_entry_.modified;
  if (job_->options.preserve_permissions) mode = source_entry_.mode;
  // What the close said when it failed: the copy fails with that.
  std::optional<std::string> unfinished;
  FsResult<void> placed;
  if (target_.is_local()) {
    // The last block, the close, the time and the rename: one call on the
    // pool, while the lane takes its next file. This computer's files keep
    // the mode they were made with.
    free_lane();
    auto finished = co_await (*writer)->shutdown_and_place(steps_, partial, to_path_, modified);
    if (finished.closed) {
      placed = std::move(finished.placed);
    } else {
      unfinished = std::move(finished.closed.error());
    }
  } else {
    auto finished = co_await (*writer)->shutdown();
    // Its data is answered: the room ahead of the servers is the next
    // file's.
    ahead.release();
    if (!finished) {
      unfinished = std::move(finished.error());
    } else {
      // Set on the whole partial file, right ahead of the rename that puts
      // it in place: both go in one round trip, and the file takes its place
      // with them.
      co_await steps_.send_attributes(target_, partial, modified, mode);
      // The lane takes its next file while the rename is answered: that
      // file's open travels beside this rename. This file keeps its
      // destination and its outcome until the answer comes, a refusal
      // failing it alone.
      free_lane();
      placed = co_await steps_.replace_file(target_, partial, to_path_);
    }
  }
  if (unfinished) {
    forget_partial();
    // A writer that held its last block back fails in the close as it
    // would have in the write.
    const char* step = (*writer)->write_failed() ? "writing " : "finishing ";
    co_return tl::unexpected(co_await write_failure(**writer, step, partial, *unfinished));
  }
  if (!placed) co_return tl::unexpected(std::move(placed.error()));
  release_partial(partial);
  if (job_->delete_source_after) (void)co_await steps_.remove_file(source_, from_path_);
  co_return state(TransferDone{});
}

}  // namespace qor
