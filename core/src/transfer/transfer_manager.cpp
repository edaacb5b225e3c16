#include "qor/transfer/transfer_manager.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>

#include "qor/events/events.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "transfer/transfer_run.hpp"

namespace qor {
namespace {

constexpr std::uint32_t kMostParallel = 16;
constexpr auto kPollPeriod = std::chrono::seconds(1);
// How often the queue tells the interface what changed: often enough for a
// progress bar, rare enough that a window keeps up with any number of jobs.
constexpr auto kPublishPeriod = std::chrono::milliseconds(100);

std::string endpoint_text(const FsEndpoint& side) {
  if (const auto* remote = side.as_sftp()) return "sftp:" + remote->id.to_string();
  return "local";
}

TransferOptions options_from(const AppSettings& settings) {
  return TransferOptions{settings.transfer_conflict, settings.transfer_preserve_times,
                         settings.transfer_preserve_permissions};
}

// Whether `inner` is `outer` or lies below it on one side's path rules.
bool path_within(std::string_view outer, std::string_view inner) {
  while (outer.size() > 1 && outer.back() == '/') outer.remove_suffix(1);
  while (inner.size() > 1 && inner.back() == '/') inner.remove_suffix(1);
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner.size() > outer.size() && inner.substr(0, outer.size()) == outer && inner[outer.size()] == '/';
}

std::string left_out_reason(const FsEntry& entry) {
  if (entry.kind == FsEntryKind::Symlink) {
    return entry.link_to_dir ? "a link to a folder: links are not followed" : "a link: links are not followed";
  }
  return "not a regular file (a device, pipe or socket)";
}

}  // namespace

std::string destination_key(const FsEndpoint& side, const std::string& path) {
  return endpoint_text(side) + "\n" + path;
}

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

TransferManager::TransferManager(EventBus events, std::shared_ptr<PromptRegistry> prompts,
                                 std::shared_ptr<BlockingPool> blocking, std::shared_ptr<Clock> clock,
                                 TransferHooks hooks)
    : events_(std::move(events)),
      prompts_(std::move(prompts)),
      blocking_(std::move(blocking)),
      clock_(std::move(clock)),
      hooks_(std::move(hooks)) {}

tl::expected<TransferInfo, CoreError> TransferManager::add_job(const TransferRequest& item, std::string from_path,
                                                               std::string to_dir, std::uint64_t size,
                                                               const Uuid& batch, const TransferOptions& options) {
  auto job = make_job(item, std::move(from_path), std::move(to_dir), size, batch, options);
  if (!job) return tl::unexpected(std::move(job.error()));
  queue_job(*job);
  return (*job)->snapshot();
}

void TransferManager::queue_job(const std::shared_ptr<TransferJob>& job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(job);
  }
  mark_changed(job, {});
}

tl::expected<std::shared_ptr<TransferJob>, CoreError> TransferManager::make_job(
    const TransferRequest& item, std::string from_path, std::string to_dir, std::uint64_t size, const Uuid& batch,
    const TransferOptions& options) {
  TransferInfo info;
  info.name = endpoint_file_name(item.from, from_path);
  // The name lands on the destination as it is: one that climbs out of the
  // folder or names another is refused.
  if (!safe_entry_name(info.name)) {
    return tl::unexpected(CoreError::invalid_input("\"" + info.name + "\" cannot be copied: not a file name"));
  }
  info.id = Uuid::v4();
  info.batch = batch;
  info.from = item.from;
  info.from_path = std::move(from_path);
  info.from_label = hooks_.endpoint_label ? hooks_.endpoint_label(item.from) : std::string();
  info.to = item.to;
  info.to_path = endpoint_join(item.to, to_dir, info.name);
  info.to_label = hooks_.endpoint_label ? hooks_.endpoint_label(item.to) : std::string();
  info.size = size;
  info.state.state = TransferQueued{};
  if (item.from == item.to && info.from_path == info.to_path) {
    return tl::unexpected(CoreError::invalid_input(info.from_path + " cannot be copied onto itself"));
  }
  return std::make_shared<TransferJob>(info, options, item.delete_source_after);
}

tl::expected<std::shared_ptr<TransferJob>, CoreError> TransferManager::find(const Uuid& id) const {
  std::lock_guard lock(jobs_mutex_);
  for (const auto& job : jobs_) {
    std::lock_guard job_lock(job->mutex);
    if (job->info.id == id) return job;
  }
  return tl::unexpected(CoreError::not_found("transfer " + id.to_string()));
}

tl::expected<std::vector<std::shared_ptr<TransferJob>>, CoreError> TransferManager::find_all(const Uuid& id) const {
  std::vector<std::shared_ptr<TransferJob>> found;
  {
    std::lock_guard lock(jobs_mutex_);
    for (const auto& job : jobs_) {
      std::lock_guard job_lock(job->mutex);
      if (job->info.id == id) return std::vector{job};
      if (job->info.batch == id) found.push_back(job);
    }
  }
  if (found.empty()) return tl::unexpected(CoreError::not_found("transfer " + id.to_string()));
  return found;
}

void TransferManager::publish(const std::shared_ptr<TransferJob>& job) { mark_changed(job, {}); }

void TransferManager::mark_changed(std::shared_ptr<TransferJob> job, std::vector<Uuid> removed) {
  std::optional<Uuid> id;
  if (job) {
    std::lock_guard job_lock(job->mutex);
    id = job->info.id;
  }
  bool start = false;
  {
    std::lock_guard lock(changes_mutex_);
    if (id && changed_ids_.insert(*id).second) changed_.push_back(std::move(job));
    removed_.insert(removed_.end(), removed.begin(), removed.end());
    start = !publication_due_;
    publication_due_ = true;
  }
  if (!start) return;
  auto executor = hooks_.executor ? hooks_.executor() : std::nullopt;
  if (!executor) {
    flush_changes();
    return;
  }
  asio::co_spawn(*executor, publish_later(shared_from_this()), asio::detached);
}

asio::awaitable<void> TransferManager::publish_later(std::shared_ptr<TransferManager> self) {
  std::optional<Clock::time_point> last;
  {
    std::lock_guard lock(self->changes_mutex_);
    last = self->last_publication_;
  }
  // The first change after a quiet spell goes out at once; later ones wait
  // for the rest of the period, gathering what else changes meanwhile.
  if (last && self->clock_->now() < *last + kPublishPeriod) {
    try {
      co_await self->clock_->sleep_until(*last + kPublishPeriod);
    } catch (const std::exception&) {
      // The runtime stops: what is left goes out now.
    }
  }
  self->flush_changes();
}

void TransferManager::flush_changes() {
  std::vector<std::shared_ptr<TransferJob>> changed;
  TransfersChanged event;
  {
    std::lock_guard lock(changes_mutex_);
    changed.swap(changed_);
    changed_ids_.clear();
    event.removed.swap(removed_);
    publication_due_ = false;
    last_publication_ = clock_->now();
  }
  if (changed.empty() && event.removed.empty()) return;
  event.transfers.reserve(changed.size());
  for (const auto& job : changed) event.transfers.push_back(job->snapshot());
  events_.publish(Event(EventKind::TransfersChanged, std::move(event)));
}

void TransferManager::set_state(const std::shared_ptr<TransferJob>& job, TransferState state) {
  bool was_running = false;
  const bool runs = state.is<TransferRunning>();
  const bool queued = state.is<TransferQueued>();
  {
    std::lock_guard lock(job->mutex);
    was_running = job->info.state.is<TransferRunning>();
    job->info.state = std::move(state);
  }
  if (was_running != runs || queued) {
    std::lock_guard lock(jobs_mutex_);
    if (was_running && !runs) --running_;
    if (runs && !was_running) ++running_;
    // Queued again (resumed, retried): the next pass looks from the start.
    if (queued) scan_from_ = 0;
  }
  publish(job);
}

std::vector<TransferInfo> TransferManager::list() const {
  std::lock_guard lock(jobs_mutex_);
  std::vector<TransferInfo> out;
  out.reserve(jobs_.size());
  for (const auto& job : jobs_) out.push_back(job->snapshot());
  return out;
}

namespace {

TransferState state_of(TransferJob& job) {
  std::lock_guard lock(job.mutex);
  return job.info.state;
}

}  // namespace

tl::expected<void, CoreError> TransferManager::pause(const Uuid& id) {
  auto jobs = find_all(id);
  if (!jobs) return tl::unexpected(std::move(jobs.error()));
  for (const auto& job : *jobs) {
    const TransferState state = state_of(*job);
    if (state.is<TransferQueued>()) set_state(job, TransferState{TransferPaused{}});
    if (state.is<TransferRunning>()) job->control.exchange(static_cast<std::uint8_t>(TransferControl::Pause));
  }
  return {};
}

tl::expected<void, CoreError> TransferManager::resume(const Uuid& id) {
  auto jobs = find_all(id);
  if (!jobs) return tl::unexpected(std::move(jobs.error()));
  for (const auto& job : *jobs) {
    if (state_of(*job).is<TransferPaused>()) set_state(job, TransferState{TransferQueued{}});
  }
  wake();
  return {};
}

tl::expected<void, CoreError> TransferManager::cancel(const Uuid& id) {
  auto jobs = find_all(id);
  if (!jobs) return tl::unexpected(std::move(jobs.error()));
  for (const auto& job : *jobs) {
    const TransferState state = state_of(*job);
    if (state.is<TransferQueued>() || state.is<TransferPaused>() || state.is<TransferFailed>()) {
      set_state(job, TransferState{TransferCancelled{}});
    }
    if (state.is<TransferRunning>()) job->control.exchange(static_cast<std::uint8_t>(TransferControl::Cancel));
  }
  return {};
}

tl::expected<void, CoreError> TransferManager::retry(const Uuid& id) {
  auto jobs = find_all(id);
  if (!jobs) return tl::unexpected(std::move(jobs.error()));
  for (const auto& job : *jobs) {
    const TransferState state = state_of(*job);
    if (state.is<TransferCancelled>() || state.is<TransferFailed>()) set_state(job, TransferState{TransferQueued{}});
  }
  wake();
  return {};
}

void TransferManager::clear_finished() {
  std::vector<Uuid> removed;
  {
    std::lock_guard lock(jobs_mutex_);
    std::vector<std::shared_ptr<TransferJob>> kept;
    kept.reserve(jobs_.size());
    for (auto& job : jobs_) {
      std::lock_guard job_lock(job->mutex);
      const auto& state = job->info.state;
      if (state.is<TransferDone>() || state.is<TransferSkipped>() || state.is<TransferCancelled>()) {
        removed.push_back(job->info.id);
      } else {
        kept.push_back(job);
      }
    }
    jobs_ = std::move(kept);
    scan_from_ = 0;
  }
  if (!removed.empty()) mark_changed(nullptr, std::move(removed));
}

std::optional<ConflictAction> TransferManager::batch_decision(const Uuid& batch) const {
  std::lock_guard lock(decisions_mutex_);
  auto it = batch_decisions_.find(batch);
  if (it == batch_decisions_.end()) return std::nullopt;
  return it->second;
}

void TransferManager::remember_decision(const Uuid& batch, ConflictAction action) {
  std::lock_guard lock(decisions_mutex_);
  batch_decisions_[batch] = action;
}

bool TransferManager::claim_destination(const std::string& key) {
  std::lock_guard lock(destinations_mutex_);
  return destinations_.insert(key).second;
}

void TransferManager::release_destination(const std::string& key) {
  std::lock_guard lock(destinations_mutex_);
  destinations_.erase(key);
}

bool TransferManager::destination_busy(const std::string& key) const {
  std::lock_guard lock(destinations_mutex_);
  return destinations_.count(key) != 0;
}

// --- Scheduler ------------------------------------------------------------------

std::size_t TransferManager::start_due_jobs(const AppSettings& settings) {
  const std::uint32_t limit = std::clamp<std::uint32_t>(settings.transfer_parallel, 1, kMostParallel);
  // A pass looks only at the jobs from the first one that may still run:
  // with thousands finished in front, a pass costs what runs and what is
  // due, not the whole queue.
  std::vector<std::pair<std::shared_ptr<TransferJob>, std::string>> due;
  {
    std::lock_guard lock(jobs_mutex_);
    bool leading = true;
    for (std::size_t i = scan_from_; i < jobs_.size() && running_ + due.size() < limit; ++i) {
      const auto& job = jobs_[i];
      std::lock_guard job_lock(job->mutex);
      const bool queued = job->info.state.is<TransferQueued>();
      if (leading && !queued && !job->info.state.is<TransferRunning>()) {
        scan_from_ = i + 1;
        continue;
      }
      leading = false;
      if (!queued) continue;
      std::string key = destination_key(job->info.to, job->info.to_path);
      // A second job onto the same file would share its partial file: it
      // waits, queued, until the first has finished.
      if (!claim_destination(key)) continue;
      job->info.state.state = TransferRunning{};
      due.emplace_back(job, std::move(key));
    }
    running_ += due.size();
  }
  std::size_t started = 0;
  for (auto& [job, key] : due) {
    job->control.store(0);
    publish(job);
    auto executor = [&]() -> std::optional<asio::any_io_executor> {
      if (!hooks_.executor) return std::nullopt;
      return hooks_.executor();
    }();
    if (!executor) {
      release_destination(key);
      set_state(job, TransferState{TransferFailed{"the engine's runtime has not started"}});
      continue;
    }
    asio::co_spawn(*executor, job_task(shared_from_this(), job), asio::detached);
    ++started;
  }
  return started;
}

asio::awaitable<void> TransferManager::scheduler(std::weak_ptr<TransferManager> weak) {
  // The queue is held only during a pass, never across a wait: a wait
  // parked in the queue's own pool or notification while holding it would
  // keep it, and the engine with it, alive for ever.
  for (;;) {
    BlockingPool* pool = nullptr;
    std::function<AppSettings()> read;
    {
      auto self = weak.lock();
      if (!self) co_return;
      pool = self->blocking_.get();
      read = self->hooks_.current_settings;
    }
    auto work = [read] { return read ? read() : AppSettings{}; };
    const AppSettings settings = co_await run_blocking(*pool, std::move(work));
    Clock* clock = nullptr;
    Notify* wake = nullptr;
    {
      auto self = weak.lock();
      if (!self) co_return;
      self->start_due_jobs(settings);
      clock = self->clock_.get();
      wake = &self->wake_;
    }
    try {
      (void)co_await with_timeout(*clock, kPollPeriod, wake->notified(asio::use_awaitable));
    } catch (const std::exception&) {
      // The queue went while this waited.
      co_return;
    }
  }
}

asio::awaitable<void> TransferManager::job_task(std::shared_ptr<TransferManager> self,
                                                std::shared_ptr<TransferJob> job) {
  TransferRun run(*self, job);
  auto outcome = co_await run.run();
  TransferState state;
  if (!outcome) {
    state.state = TransferFailed{outcome.error().message()};
  } else {
    state = *outcome;
  }
  {
    std::lock_guard lock(job->mutex);
    job->info.bytes_per_sec = 0;
    if (state.is<TransferDone>()) {
      job->info.resumable = false;
      if (job->info.size) job->info.transferred = *job->info.size;
    }
    job->info.state = std::move(state);
  }
  {
    std::lock_guard lock(self->jobs_mutex_);
    --self->running_;
  }
  self->release_destination(run.claimed());
  self->publish(job);
  self->wake();
}

// --- Enqueue --------------------------------------------------------------------

// A request is checked whole before anything of it is queued or made: a
// refusal found deep in a folder leaves no job and no folder behind.
struct TransferManager::Expansion {
  struct Folder {
    ResolvedEndpoint target;
    std::string path;
  };
  const TransferRequest& item;
  const ResolvedEndpoint& source;
  const ResolvedEndpoint& target;
  Uuid batch;
  TransferOptions options;
  std::vector<Folder>& folders;
  std::vector<std::shared_ptr<TransferJob>>& jobs;
};

asio::awaitable<tl::expected<std::vector<TransferInfo>, CoreError>> TransferManager::enqueue(
    std::vector<TransferRequest> items, std::optional<TransferOptions> options) {
  auto read = [hooks = &hooks_] { return hooks->current_settings ? hooks->current_settings() : AppSettings{}; };
  const AppSettings settings = co_await run_blocking(*blocking_, std::move(read));
  const TransferOptions effective = options ? *options : options_from(settings);
  const Uuid batch = Uuid::v4();
  std::vector<Expansion::Folder> folders;
  std::vector<std::shared_ptr<TransferJob>> jobs;
  FsOps ops(*blocking_);
  for (const auto& item : items) {
    auto source = co_await hooks_.open_endpoint(item.from);
    if (!source) co_return tl::unexpected(std::move(source.error()));
    auto target = co_await hooks_.open_endpoint(item.to);
    if (!target) co_return tl::unexpected(std::move(target.error()));
    auto entry = co_await ops.stat(*source, item.from_path);
    if (!entry) co_return tl::unexpected(std::move(entry.error()));
    if (entry->kind != FsEntryKind::Dir) {
      auto job = make_job(item, item.from_path, item.to_dir, entry->size, batch, effective);
      if (!job) co_return tl::unexpected(std::move(job.error()));
      jobs.push_back(std::move(*job));
      continue;
    }
    if (!safe_entry_name(entry->name)) {
      co_return tl::unexpected(CoreError::invalid_input("\"" + entry->name + "\" cannot be copied: not a file name"));
    }
    const std::string to_dir = endpoint_join(item.to, item.to_dir, entry->name);
    // A folder copied into itself would walk the folders it creates.
    if (item.from == item.to && path_within(item.from_path, to_dir)) {
      co_return tl::unexpected(CoreError::invalid_input(item.from_path + " cannot be copied into itself"));
    }
    Expansion walk{item, *source, *target, batch, effective, folders, jobs};
    auto walked = co_await expand_folder(walk, item.from_path, to_dir);
    if (!walked) co_return tl::unexpected(std::move(walked.error()));
  }
  FileSteps steps(*blocking_);
  for (const Expansion::Folder& folder : folders) {
    if (auto made = co_await steps.create_dir_all(folder.target, folder.path); !made) {
      co_return tl::unexpected(std::move(made.error()));
    }
  }
  std::vector<TransferInfo> created;
  created.reserve(jobs.size());
  for (const auto& job : jobs) {
    queue_job(job);
    created.push_back(job->snapshot());
  }
  wake();
  co_return created;
}

asio::awaitable<tl::expected<void, CoreError>> TransferManager::expand_folder(Expansion& walk, std::string from_dir,
                                                                              std::string to_dir) {
  FsOps ops(*blocking_);
  walk.folders.push_back({walk.target, to_dir});
  auto listing = co_await ops.list_dir(walk.source, from_dir);
  if (!listing) co_return tl::unexpected(std::move(listing.error()));
  for (const FsEntry& entry : listing->entries) {
    // Names come from the other side, a server perhaps: one that would
    // climb out of the destination or name another folder is refused.
    if (!safe_entry_name(entry.name)) {
      co_return tl::unexpected(
          CoreError::invalid_input(from_dir + ": the listing names an unsafe entry \"" + entry.name + "\""));
    }
    if (entry.kind == FsEntryKind::Dir) {
      auto deeper = co_await expand_folder(walk, entry.path, endpoint_join(walk.item.to, to_dir, entry.name));
      if (!deeper) co_return deeper;
      continue;
    }
    const bool file = entry.kind == FsEntryKind::File;
    auto job = make_job(walk.item, entry.path, to_dir, file ? entry.size : 0, walk.batch, walk.options);
    if (!job) co_return tl::unexpected(std::move(job.error()));
    // The listing's attributes serve the first run: no STAT per file.
    if (file) (*job)->listed = entry;
    if (!file) {
      // A link inside a folder is not followed, whether it leads to a file
      // or a folder: it may lead anywhere (a large file far outside, a loop
      // back up), and a copy of the folder should hold what the folder
      // holds. Such entries are queued as skipped, with the reason, so the
      // folder's row can say what it left out.
      (*job)->info.state.state = TransferSkipped{};
      (*job)->info.size = std::nullopt;
      (*job)->info.note = left_out_reason(entry);
    }
    walk.jobs.push_back(std::move(*job));
  }
  co_return tl::expected<void, CoreError>();
}

}  // namespace qor
