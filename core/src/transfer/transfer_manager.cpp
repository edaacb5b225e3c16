#include "qor/transfer/transfer_manager.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "qor/events/events.hpp"
#include "qor/fs/tree_walk.hpp"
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
// The most transfers one publication carries: a folder queued or ending at
// once goes out over a few periods, so no one event costs the page much.
constexpr std::size_t kMostPerPublication = 2000;

// This process's open-file limit now: read on every pass, so that a limit
// changed while the program runs is kept to.
std::uint64_t descriptor_limit() {
  rlimit limit{};
  // Unknown, it is taken for a desktop's usual 1024.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return limit.rlim_cur;
}

// Whether a job still has work ahead: queued, running or paused. A group
// whose jobs have none has ended.
bool still_open(const TransferState& state) {
  return state.is<TransferQueued>() || state.is<TransferRunning>() || state.is<TransferPaused>();
}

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

struct LeftOut {
  std::uint64_t folder_links = 0;
  std::uint64_t other_links = 0;
  std::uint64_t special = 0;
};

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What a folder copy left out, in one sentence for its row.
std::optional<std::string> left_out_text(const LeftOut& out) {
  std::vector<std::string> parts;
  if (const std::uint64_t links = out.folder_links + out.other_links; links > 0) {
    std::vector<std::string> kinds;
    if (out.folder_links > 0) kinds.push_back(std::to_string(out.folder_links) + " to a folder");
    if (out.other_links > 0) kinds.push_back(std::to_string(out.other_links) + " to a file or nothing");
    std::string text = plural(links, "link", "links") + " left out (";
    for (std::size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : "") + kinds[i];
    parts.push_back(text + "): links inside a copied folder are not followed");
  }
  if (out.special > 0) {
    parts.push_back(plural(out.special, "device, pipe or socket", "devices, pipes or sockets") +
                    " left out: only regular files are copied");
  }
  if (parts.empty()) return std::nullopt;
  std::string text = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
  return text;
}

}  // namespace

std::string destination_key(const FsEndpoint& side, const std::string& path) {
  return endpoint_text(side) + "\n" + path;
}

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

TransferManager::TransferManager(TransferPorts ports)
    : events_(ports.events->events()),
      prompts_(ports.prompts->prompts()),
      blocking_(ports.blocking),
      clock_(ports.clock),
      ports_(std::move(ports)) {}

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
  info.from_label = ports_.sides->label(item.from);
  info.to = item.to;
  info.to_path = endpoint_join(item.to, to_dir, info.name);
  info.to_label = ports_.sides->label(item.to);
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
      if (job->info.batch == id || job->info.group == id) found.push_back(job);
    }
  }
  if (found.empty()) return tl::unexpected(CoreError::not_found("transfer " + id.to_string()));
  return found;
}

void TransferManager::publish(const std::shared_ptr<TransferJob>& job) { mark_changed(job, {}); }

void TransferManager::mark_changed(std::shared_ptr<TransferJob> job, std::vector<Uuid> removed,
                                   std::vector<Uuid> groups, std::vector<Uuid> removed_groups) {
  std::optional<Uuid> id;
  std::optional<Uuid> group;
  bool settled = false;
  if (job) {
    std::lock_guard job_lock(job->mutex);
    id = job->info.id;
    group = job->info.group;
    settled = !still_open(job->info.state);
  }
  // The last of a folder's files settled: its end goes out now.
  const bool ends = group && settled && group_ends(*group);
  bool start = false;
  {
    std::lock_guard lock(changes_mutex_);
    if (id && changed_ids_.insert(*id).second) changed_.emplace_back(*id, std::move(job));
    removed_.insert(removed_.end(), removed.begin(), removed.end());
    if (group) changed_groups_.insert(*group);
    changed_groups_.insert(groups.begin(), groups.end());
    removed_groups_.insert(removed_groups_.end(), removed_groups.begin(), removed_groups.end());
    start = !publication_due_;
    publication_due_ = true;
  }
  if (ends) {
    // A publication waiting for the period finds nothing left to send.
    flush_changes();
  } else if (start) {
    schedule_publication();
  }
}

bool TransferManager::group_ends(const Uuid& id) {
  std::lock_guard lock(jobs_mutex_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return false;
  Group& group = *it->second;
  if (group.ended_published) return false;
  const std::size_t count = group.jobs.size();
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t at = (group.open_at + step) % count;
    std::lock_guard job_lock(group.jobs[at]->mutex);
    if (still_open(group.jobs[at]->info.state)) {
      group.open_at = at;
      return false;
    }
  }
  return true;
}

void TransferManager::schedule_publication() {
  auto executor = ports_.connect->executor();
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
  while (publish_once()) {
    // Without a runtime the rest goes out at once.
    if (ports_.connect->executor()) {
      schedule_publication();
      return;
    }
  }
}

bool TransferManager::publish_once() {
  std::lock_guard publication(publication_mutex_);
  std::vector<std::pair<Uuid, std::shared_ptr<TransferJob>>> changed;
  std::set<Uuid> groups;
  TransfersChanged event;
  bool more = false;
  {
    std::lock_guard lock(changes_mutex_);
    changed.swap(changed_);
    if (changed.size() > kMostPerPublication) {
      // The rest stays marked, in its order, for the next period.
      changed_.assign(std::make_move_iterator(changed.begin() + kMostPerPublication),
                      std::make_move_iterator(changed.end()));
      changed.resize(kMostPerPublication);
      for (const auto& [id, job] : changed) changed_ids_.erase(id);
      more = true;
    } else {
      changed_ids_.clear();
    }
    groups.swap(changed_groups_);
    event.removed.swap(removed_);
    event.removed_groups.swap(removed_groups_);
    publication_due_ = more;
    last_publication_ = clock_->now();
    if (changed.empty() && event.removed.empty() && groups.empty() && event.removed_groups.empty()) return false;
    event.seq = ++seq_;
  }
  event.transfers.reserve(changed.size());
  for (const auto& [id, job] : changed) {
    std::lock_guard lock(job->mutex);
    // A cleared transfer is not brought back by a change marked before.
    if (job->removed) continue;
    event.transfers.push_back(job->info);
    event.transfers.back().revision = event.seq;
  }
  {
    std::lock_guard lock(jobs_mutex_);
    for (const Uuid& id : groups) {
      auto it = groups_.find(id);
      if (it == groups_.end()) continue;
      TransferGroup counted = count_group(*it->second);
      counted.revision = event.seq;
      if (counted.ended && !it->second->ended_published) event.ended_groups.push_back(id);
      it->second->ended_published = counted.ended;
      event.groups.push_back(std::move(counted));
    }
  }
  events_.publish(Event(EventKind::TransfersChanged, std::move(event)));
  return more;
}

TransferGroup TransferManager::count_group(const Group& group) {
  TransferGroup out = group.info;
  out.total = group.jobs.size();
  for (const auto& job : group.jobs) {
    std::lock_guard lock(job->mutex);
    const TransferInfo& info = job->info;
    out.size += info.size.value_or(0);
    out.transferred += info.transferred;
    std::visit(
        [&]<class S>(const S&) {
          if constexpr (std::is_same_v<S, TransferQueued>) ++out.queued;
          if constexpr (std::is_same_v<S, TransferRunning>) ++out.running;
          if constexpr (std::is_same_v<S, TransferPaused>) ++out.paused;
          if constexpr (std::is_same_v<S, TransferDone>) ++out.done;
          if constexpr (std::is_same_v<S, TransferSkipped>) ++out.skipped;
          if constexpr (std::is_same_v<S, TransferCancelled>) ++out.cancelled;
          if constexpr (std::is_same_v<S, TransferFailed>) ++out.failed;
        },
        info.state.state);
  }
  out.ended = out.queued + out.running + out.paused == 0;
  return out;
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
    if (was_running && !runs) leave_lane(*job);
    if (runs && !was_running) ++running_;
    // Queued again (resumed, retried): the next pass looks from the start.
    if (queued) scan_from_ = 0;
  }
  publish(job);
}

std::vector<TransferInfo> TransferManager::list() {
  // The number is read before the jobs: a record listed under it is at
  // least as new as anything published under it.
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(changes_mutex_);
    seq = seq_;
  }
  std::vector<TransferInfo> out;
  std::vector<Uuid> groups;
  {
    std::lock_guard lock(jobs_mutex_);
    out.reserve(jobs_.size());
    for (const auto& job : jobs_) {
      out.push_back(job->snapshot());
      out.back().revision = seq;
    }
    for (const auto& [id, group] : groups_) groups.push_back(id);
  }
  if (!groups.empty()) mark_changed(nullptr, {}, std::move(groups));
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
  // A parked job is ended by the scheduler.
  wake();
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
  wake();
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

void TransferManager::clear_finished(std::optional<Uuid> within) {
  std::vector<Uuid> removed;
  std::vector<Uuid> touched;
  std::vector<Uuid> removed_groups;
  {
    std::lock_guard lock(jobs_mutex_);
    std::unordered_set<const TransferJob*> gone;
    std::vector<std::shared_ptr<TransferJob>> kept;
    kept.reserve(jobs_.size());
    for (auto& job : jobs_) {
      std::lock_guard job_lock(job->mutex);
      const TransferInfo& info = job->info;
      const bool in_scope = !within || info.id == *within || info.batch == *within || info.group == *within;
      const auto& state = info.state;
      if (in_scope && (state.is<TransferDone>() || state.is<TransferSkipped>() || state.is<TransferCancelled>())) {
        removed.push_back(info.id);
        gone.insert(job.get());
        job->removed = true;
      } else {
        kept.push_back(job);
      }
    }
    jobs_ = std::move(kept);
    scan_from_ = 0;
    for (auto it = groups_.begin(); it != groups_.end();) {
      Group& group = *it->second;
      const bool in_scope = !within || group.info.id == *within || group.info.batch == *within;
      const std::size_t before = group.jobs.size();
      std::erase_if(group.jobs, [&](const auto& job) { return gone.contains(job.get()); });
      if (group.jobs.empty() && (in_scope || before > 0)) {
        removed_groups.push_back(it->first);
        it = groups_.erase(it);
        continue;
      }
      if (group.jobs.size() != before) touched.push_back(it->first);
      ++it;
    }
  }
  if (!removed.empty() || !removed_groups.empty()) {
    mark_changed(nullptr, std::move(removed), std::move(touched), std::move(removed_groups));
  }
}

std::optional<ConflictAction> TransferManager::batch_decision(const Uuid& batch) const {
  std::lock_guard lock(decisions_mutex_);
  auto it = batch_decisions_.find(batch);
  if (it == batch_decisions_.end()) return std::nullopt;
  return it->second;
}

void TransferManager::remember_decision(const Uuid& batch, ConflictAction action) {
  {
    std::lock_guard lock(decisions_mutex_);
    batch_decisions_[batch] = action;
  }
  // The batch's parked jobs go on with it.
  wake();
}

void TransferManager::park(TransferJob& job, bool lane_freed) {
  std::lock_guard lock(jobs_mutex_);
  if (!lane_freed) leave_lane(job);
  job.parked = true;
  ++parked_;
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

namespace {

// One of a folder's small files, which may run beside the lanes. One whose
// target turns out to stand there with a question to ask parks, so that
// many in flight never wait on the user together, each with a handle.
bool fits_window(const TransferJob& job) {
  return job.info.group && job.info.size && *job.info.size <= kSmallFile;
}

// Where a parked job goes on this pass, if anywhere.
enum class Turn { None, Lane, Window, Stop };

}  // namespace

std::size_t TransferManager::start_due_jobs(const AppSettings& settings) {
  const std::uint32_t limit = std::clamp<std::uint32_t>(settings.transfer_parallel, 1, kMostParallel);
  // The batches answered for all, read apart: their lock is never taken
  // with another.
  bool any_parked = false;
  {
    std::lock_guard lock(jobs_mutex_);
    any_parked = parked_ > 0;
  }
  std::set<Uuid> answered;
  if (any_parked) {
    std::lock_guard lock(decisions_mutex_);
    for (const auto& [batch, action] : batch_decisions_) answered.insert(batch);
  }
  // A pass looks only at the jobs from the first one that may still run:
  // with thousands finished in front, a pass costs what runs and what is
  // due, not the whole queue.
  struct Due {
    std::shared_ptr<TransferJob> job;
    std::string key;
    // A parked job going on: it already runs and holds its destination.
    bool parked = false;
  };
  std::vector<Due> due;
  // Parked jobs paused or cancelled meanwhile, ended here.
  std::vector<std::pair<std::shared_ptr<TransferJob>, std::string>> stopped;
  {
    std::lock_guard lock(jobs_mutex_);
    std::size_t lanes = running_;
    std::size_t window = windowed_;
    std::uint64_t window_bytes = windowed_bytes_;
    const std::uint64_t descriptors = descriptor_limit();
    bool leading = true;
    for (std::size_t i = scan_from_; i < jobs_.size(); ++i) {
      const bool lanes_full = lanes >= limit;
      if (lanes_full && (window >= kMostFilesInFlight || window_bytes >= kBytesInFlight)) break;
      const auto& job = jobs_[i];
      std::lock_guard job_lock(job->mutex);
      const bool queued = job->info.state.is<TransferQueued>();
      if (leading && !queued && !job->info.state.is<TransferRunning>()) {
        scan_from_ = i + 1;
        continue;
      }
      leading = false;
      if (job->parked) {
        const auto control = static_cast<TransferControl>(job->control.load());
        const bool has_room =
            fits_window(*job) && window_bytes < kBytesInFlight && window < window_for(job->info, descriptors);
        Turn turn = Turn::None;
        if (control != TransferControl::None) {
          turn = Turn::Stop;
        } else if (answered.contains(job->info.batch)) {
          turn = !lanes_full ? Turn::Lane : has_room ? Turn::Window : Turn::None;
        } else if (!lanes_full) {
          // A lane to ask on, as a job queued there would.
          turn = Turn::Lane;
        }
        if (turn == Turn::None) continue;
        job->parked = false;
        --parked_;
        std::string key = destination_key(job->info.to, job->info.to_path);
        if (turn == Turn::Stop) {
          // It asked nothing yet: it ends where it stands, as a queued job
          // would.
          job->listed.reset();
          job->target_met = false;
          if (control == TransferControl::Cancel) {
            job->info.state = TransferState{TransferCancelled{}};
          } else {
            job->info.state = TransferState{TransferPaused{}};
          }
          stopped.emplace_back(job, std::move(key));
          continue;
        }
        job->windowed = turn == Turn::Window;
        job->window_bytes = job->windowed ? job->info.size.value_or(0) : 0;
        if (job->windowed) {
          ++window;
          window_bytes += job->window_bytes;
        } else {
          ++lanes;
        }
        due.push_back({job, std::move(key), true});
        continue;
      }
      if (!queued) continue;
      const bool in_window = lanes_full;
      if (in_window && (!fits_window(*job) || window >= window_for(job->info, descriptors))) break;
      std::string key = destination_key(job->info.to, job->info.to_path);
      // A second job onto the same file would share its partial file: it
      // waits, queued, until the first has finished.
      if (!claim_destination(key)) continue;
      job->info.state.state = TransferRunning{};
      job->windowed = in_window;
      job->window_bytes = in_window ? *job->info.size : 0;
      if (in_window) {
        ++window;
        window_bytes += job->window_bytes;
      } else {
        ++lanes;
      }
      due.push_back({job, std::move(key)});
    }
    running_ = lanes;
    windowed_ = window;
    windowed_bytes_ = window_bytes;
  }
  for (auto& [job, key] : stopped) {
    release_destination(key);
    publish(job);
  }
  std::size_t started = 0;
  for (auto& [job, key, parked] : due) {
    if (!parked) {
      job->control.store(0);
      publish(job);
    }
    auto executor = ports_.connect->executor();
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
    std::shared_ptr<const TransferSettings> read;
    {
      auto self = weak.lock();
      if (!self) co_return;
      pool = self->blocking_.get();
      read = self->ports_.settings;
    }
    auto work = [read] { return read->current(); };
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
  if (run.parked()) {
    // Still running, with its destination held, for the scheduler to go on
    // with.
    self->park(*job, run.lane_freed());
    self->wake();
    co_return;
  }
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
  if (!run.lane_freed()) self->free_lane(*job);
  self->release_destination(run.claimed());
  self->publish(job);
  self->wake();
}

void TransferManager::note_handle_limit(const FsEndpoint& side, const ResolvedEndpoint& resolved) {
  const auto* remote = side.as_sftp();
  if (remote == nullptr || resolved.is_local()) return;
  const auto limit = resolved.sftp->capabilities().limits.max_open_handles;
  if (!limit || *limit == 0) return;
  std::lock_guard lock(jobs_mutex_);
  handle_limits_[remote->id] = *limit;
}

namespace {

// Half the server's handles, the rest left to the lanes, the panes and
// other programs on the same login.
std::uint64_t server_window(std::optional<std::uint64_t> handles) {
  return handles ? *handles / 2 : kFilesInFlightUnsaid;
}

// Half of the descriptors left once the sessions, the store, the logs and
// the interface have theirs: the other half for the lanes, a large file's
// extra channels and whatever else opens meanwhile.
std::uint64_t descriptor_window(std::uint64_t limit) {
  const std::uint64_t spare = limit > kDescriptorsKept ? limit - kDescriptorsKept : 0;
  return std::min<std::uint64_t>(spare / 2, kMostFilesInFlight);
}

}  // namespace

std::size_t files_in_flight(std::optional<std::uint64_t> server_handles, std::uint64_t descriptor_limit) {
  return static_cast<std::size_t>(std::min(server_window(server_handles), descriptor_window(descriptor_limit)));
}

std::size_t TransferManager::window_for(const TransferInfo& info, std::uint64_t descriptors) const {
  std::uint64_t window = descriptor_window(descriptors);
  for (const FsEndpoint* side : {&info.from, &info.to}) {
    const auto* remote = side->as_sftp();
    if (remote == nullptr) continue;
    auto it = handle_limits_.find(remote->id);
    window = std::min(window, server_window(it != handle_limits_.end() ? std::optional(it->second) : std::nullopt));
  }
  return static_cast<std::size_t>(window);
}

void TransferManager::leave_lane(TransferJob& job) {
  if (!job.windowed) {
    --running_;
    return;
  }
  --windowed_;
  windowed_bytes_ -= job.window_bytes;
}

void TransferManager::free_lane(TransferJob& job) {
  {
    std::lock_guard lock(jobs_mutex_);
    leave_lane(job);
  }
  wake();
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
  // The folder copy being walked, and what it leaves out.
  TransferManager::Group& group;
  LeftOut left_out{};
  // How far the walk has gone, and how deep it is now.
  TreeWalk tree{};
  std::size_t depth = 0;
};

asio::awaitable<tl::expected<std::vector<TransferInfo>, CoreError>> TransferManager::enqueue(
    std::vector<TransferRequest> items, std::optional<TransferOptions> options) {
  auto read = [settings = ports_.settings] { return settings->current(); };
  const AppSettings settings = co_await run_blocking(*blocking_, std::move(read));
  const TransferOptions effective = options ? *options : options_from(settings);
  const Uuid batch = Uuid::v4();
  std::vector<Expansion::Folder> folders;
  std::vector<std::shared_ptr<TransferJob>> jobs;
  std::vector<std::shared_ptr<Group>> groups;
  FsOps ops(*blocking_);
  for (const auto& item : items) {
    auto source = co_await ports_.sides->open(item.from);
    if (!source) co_return tl::unexpected(std::move(source.error()));
    auto target = co_await ports_.sides->open(item.to);
    if (!target) co_return tl::unexpected(std::move(target.error()));
    note_handle_limit(item.from, *source);
    note_handle_limit(item.to, *target);
    if (item.delete_source_after) {
      // A move deletes every file it copies, through a link as well: it is
      // judged as a delete of what it copies.
      PathJudge judge(*blocking_, *source);
      auto judged = co_await judge.judge(item.from_path, FinalLink::Followed);
      if (!judged) co_return tl::unexpected(std::move(judged.error()));
      if (auto refused = delete_refusal(item.from_path, judged->reach)) co_return tl::unexpected(std::move(*refused));
    }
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
    auto group = std::make_shared<Group>();
    group->info.id = Uuid::v4();
    group->info.batch = batch;
    group->info.name = entry->name;
    group->info.from = item.from;
    group->info.from_path = item.from_path;
    group->info.to = item.to;
    group->info.to_dir = item.to_dir;
    group->info.to_path = to_dir;
    Expansion walk{item, *source, *target, batch, effective, folders, jobs, *group};
    auto walked = co_await expand_folder(walk, item.from_path, to_dir);
    if (!walked) co_return tl::unexpected(std::move(walked.error()));
    group->info.left_out = left_out_text(walk.left_out);
    groups.push_back(std::move(group));
  }
  FileSteps steps(*blocking_);
  for (const Expansion::Folder& folder : folders) {
    if (auto made = co_await steps.create_dir_all(folder.target, folder.path); !made) {
      co_return tl::unexpected(std::move(made.error()));
    }
  }
  // The reply tells what was made: taken before the scheduler can see the
  // jobs, so a copy that starts at once is still answered as queued.
  std::vector<TransferInfo> created;
  created.reserve(jobs.size());
  for (const auto& job : jobs) created.push_back(job->snapshot());
  std::vector<Uuid> group_ids;
  {
    std::lock_guard lock(jobs_mutex_);
    for (const auto& group : groups) {
      groups_.emplace(group->info.id, group);
      group_ids.push_back(group->info.id);
    }
    jobs_.insert(jobs_.end(), jobs.begin(), jobs.end());
  }
  for (const auto& job : jobs) mark_changed(job, {});
  // A folder that holds no file is a copy that ended at once.
  if (!group_ids.empty()) mark_changed(nullptr, {}, std::move(group_ids));
  wake();
  co_return created;
}

asio::awaitable<tl::expected<void, CoreError>> TransferManager::expand_folder(Expansion& walk, std::string from_dir,
                                                                              std::string to_dir) {
  FsOps ops(*blocking_);
  if (auto within = walk.tree.enter(from_dir, walk.depth); !within) co_return within;
  walk.folders.push_back({walk.target, to_dir});
  auto listing = co_await ops.list_dir(walk.source, from_dir);
  if (!listing) co_return tl::unexpected(std::move(listing.error()));
  if (auto within = walk.tree.listed(from_dir, *listing); !within) co_return within;
  for (const FsEntry& entry : listing->entries) {
    // Names come from the other side, a server perhaps: one that would
    // climb out of the destination or name another folder is refused.
    if (!safe_entry_name(entry.name)) {
      co_return tl::unexpected(
          CoreError::invalid_input(from_dir + ": the listing names an unsafe entry \"" + entry.name + "\""));
    }
    if (entry.kind == FsEntryKind::Dir) {
      ++walk.depth;
      auto deeper = co_await expand_folder(walk, entry.path, endpoint_join(walk.item.to, to_dir, entry.name));
      --walk.depth;
      if (!deeper) co_return deeper;
      continue;
    }
    const bool file = entry.kind == FsEntryKind::File;
    auto job = make_job(walk.item, entry.path, to_dir, file ? entry.size : 0, walk.batch, walk.options);
    if (!job) co_return tl::unexpected(std::move(job.error()));
    (*job)->info.group = walk.group.info.id;
    walk.group.jobs.push_back(*job);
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
      if (entry.kind != FsEntryKind::Symlink) {
        ++walk.left_out.special;
      } else if (entry.link_to_dir) {
        ++walk.left_out.folder_links;
      } else {
        ++walk.left_out.other_links;
      }
    }
    walk.jobs.push_back(std::move(*job));
  }
  co_return tl::expected<void, CoreError>();
}

}  // namespace qor
