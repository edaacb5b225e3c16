#pragma once

// The engine's one queue of file copies between this computer and open
// SFTP sessions. Every job copies one file; a folder becomes one job per
// file when it is queued, and those jobs one group, counted, cleared and
// controlled together. The queue lives in memory only.
//
// Locks: the publication's own, then the job list (with the folder
// copies), then at most one job's own mutex, then the destinations in use
// (the scheduler claims one while it holds the job); the batch answers and
// the changes waiting to be published alone. No lock is held across a
// wait; events are published with only the publication's lock held, so
// that they reach the bus in the order of their numbers.
//
// Changes are published coalesced: a changed job is marked, and at most
// every kPublishPeriod one `transfersChanged` event carries every marked
// job in its latest state, with the folder copies they belong to counted
// afresh; the change that ends a folder copy goes out at once, so that its
// end is shown when it comes, not a period later. A folder of any size
// therefore costs the interface a few events a second, and a file that
// comes and goes within one period costs one entry. A running job's pause or cancel request is an atomic byte its
// worker reads once per copied block.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/module/ports.hpp"
#include "qor/prompts/prompt_response.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/transfer/transfer_records.hpp"

namespace qor {

class BlockingPool;
class Clock;
class PartialLedger;
class PromptRegistry;

enum class TransferControl : std::uint8_t { None = 0, Pause = 1, Cancel = 2 };

struct TransferJob {
  TransferJob(TransferInfo i, TransferOptions o, bool d) : info(std::move(i)), options(o), delete_source_after(d) {}

  std::mutex mutex;
  TransferInfo info;
  // What the source looked like when this job began its partial file: a
  // later run continues that file only while the source still looks so.
  std::optional<std::pair<std::uint64_t, std::optional<std::int64_t>>> partial_origin;
  // The partial file this job made, beside its target: the only one it may
  // continue or remove. Set while such a file may exist.
  std::optional<std::string> partial_path;
  // The source as the folder's listing showed it, for the first run only:
  // a later run reads the source afresh.
  std::optional<FsEntry> listed;
  // A partial file a cut may have left without this job knowing it made
  // it: removed by the next run when it stands there empty.
  std::optional<std::string> partial_unconfirmed;
  std::atomic<std::uint8_t> control{0};
  // Set by the scheduler before the job's run starts, read by that run: the
  // run is one of a folder's small files in flight beside the lanes rather
  // than one holding a lane.
  bool windowed = false;
  // The bytes it counts for among them: its size when it started.
  std::uint64_t window_bytes = 0;
  // Under the list's lock: the job met its target while it flew beside the
  // lanes, and waits, holding nothing but its destination, for its turn: a
  // lane to ask on, or a lane or a place in flight once its batch has an
  // answer for all. The run the scheduler then starts goes straight to the
  // question, with the source as it was seen (in `listed`).
  bool parked = false;
  // Under the job's mutex: the target stood there when the job parked, so
  // its next run asks (or takes its batch's answer) without looking again.
  bool target_met = false;
  // Cleared from the queue: a publication still due leaves it out.
  bool removed = false;
  const TransferOptions options;
  const bool delete_source_after;

  TransferInfo snapshot() {
    std::lock_guard lock(mutex);
    return info;
  }
};

// What only the transfer module can answer about a copy's sides: the
// engine's SFTP sessions.
class TransferSides {
 public:
  // The local disk, or the open SFTP session (reopened when it dropped).
  virtual asio::awaitable<FsResult<ResolvedEndpoint>> open(FsEndpoint endpoint) const = 0;
  // "This computer", or the SFTP session's title.
  virtual std::string label(const FsEndpoint& endpoint) const = 0;
  // A name for a side that outlives its session: "local", or the host and
  // account an SFTP session was opened to; none when the side is gone.
  virtual std::optional<std::string> name(const FsEndpoint& endpoint) const = 0;
  // Further SFTP channels to the server of an SFTP side, for copying one
  // large file over several, as channels_to_open counts them; fewer (or
  // none) when they cannot be opened.
  virtual asio::awaitable<std::vector<SftpLink>> extra_channels(FsEndpoint endpoint, std::size_t fewest,
                                                                std::size_t most) const = 0;

 protected:
  ~TransferSides() = default;
};

// The stored settings, or their defaults while the vault is locked. It
// reads the store: callers on the runtime run it on the blocking pool.
class TransferSettings {
 public:
  virtual AppSettings current() const = 0;

 protected:
  ~TransferSettings() = default;
};

// All the queue reaches of the engine: events (the queue's changes),
// prompts (a conflict's question), connections (the runtime's executor,
// where job tasks run; none before it is known), the sides and settings,
// where the partial files begun are recorded (so that a start after a crash
// continues or removes them; none records nothing), and the clock and the
// blocking pool.
struct TransferPorts {
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const PromptPort> prompts;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<const TransferSides> sides;
  std::shared_ptr<const TransferSettings> settings;
  std::shared_ptr<PartialLedger> partials;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<BlockingPool> blocking;
};

// How many small files of folder copies may be in flight beside the lanes,
// at most how many bytes they hold together, and how large a file may be to
// be one of them (one block). A file in flight holds a handle on the server
// and, with this computer on the other side, a descriptor here, so the
// number is bounded by what both allow: half the handles the server says it
// takes (limits@openssh.com; OpenSSH's is its open-file limit), and a share
// of this process's descriptors left over once everything else it keeps
// open has its room. A server that does not say (Dropbear's, older
// OpenSSH) gets a number every server met so far takes; and however much
// both allow, no more than kMostFilesInFlight, for the memory each file in
// flight keeps.
inline constexpr std::size_t kMostFilesInFlight = 1024;
inline constexpr std::size_t kFilesInFlightUnsaid = 256;
inline constexpr std::uint64_t kDescriptorsKept = 256;
inline constexpr std::uint64_t kBytesInFlight = 16ull << 20;
// At most this much of the small files' data goes ahead of the servers at
// once, however many files the handles let fly: a file opens as soon as it
// may and sends its data when there is room. A server reads in what comes
// ahead of its work: OpenSSH's grows its input buffer a read at a time,
// copying what it holds each time, so 4 MiB ahead cost a session's first
// folder upload 1.5 s of the server's time, where 1 MiB costs it a tenth.
inline constexpr std::uint64_t kBytesAheadOfServer = 1ull << 20;
inline constexpr std::uint64_t kSmallFile = 256 * 1024;

// How many small files may be in flight at once beside the lanes: given
// the handles the server takes (none when it does not say) and this
// process's open-file limit (its soft RLIMIT_NOFILE).
std::size_t files_in_flight(std::optional<std::uint64_t> server_handles, std::uint64_t descriptor_limit);

class TransferManager : public std::enable_shared_from_this<TransferManager> {
 public:
  explicit TransferManager(TransferPorts ports);

  // Appends one queued job and publishes it; does not wake the scheduler.
  tl::expected<TransferInfo, CoreError> add_job(const TransferRequest& item, std::string from_path,
                                                std::string to_dir, std::uint64_t size, const Uuid& batch,
                                                const TransferOptions& options);
  tl::expected<std::shared_ptr<TransferJob>, CoreError> find(const Uuid& id) const;
  // Marks the job changed; its state goes out with the next publication.
  void publish(const std::shared_ptr<TransferJob>& job);
  void set_state(const std::shared_ptr<TransferJob>& job, TransferState state);
  // Publishes what is marked now, whatever the period.
  void flush_changes();
  void wake() { wake_.notify_one(); }

  // Every transfer, stamped with the latest publication's number; every
  // folder copy goes out again with the next publication, so a page that
  // re-reads the list gets the copies' counts too.
  std::vector<TransferInfo> list();
  // Each takes a transfer's id, a batch's, which acts on every transfer of
  // that batch, or a folder copy's, which acts on that folder's files.
  tl::expected<void, CoreError> pause(const Uuid& id);
  tl::expected<void, CoreError> resume(const Uuid& id);
  tl::expected<void, CoreError> cancel(const Uuid& id);
  tl::expected<void, CoreError> retry(const Uuid& id);
  // Removes the done, skipped and cancelled transfers (of one batch or
  // folder copy when given its id) in one pass and one publication; a
  // folder copy goes with its last transfer.
  void clear_finished(std::optional<Uuid> within = std::nullopt);

  // `transferEnqueue`: every item's jobs under one new batch, in order.
  asio::awaitable<tl::expected<std::vector<TransferInfo>, CoreError>> enqueue(
      std::vector<TransferRequest> items, std::optional<TransferOptions> options);

  // Starts queued jobs in queue order, up to `transferParallel` at once,
  // and beside them as many of the small files of folder copies that
  // follow as files_in_flight allows: a folder of small files costs its
  // round trips many files at a time, not one lane's file after another's. A job that needs
  // a lane holds back the jobs queued behind it; a parked one does not.
  // Returns only once the queue is gone.
  static asio::awaitable<void> scheduler(std::weak_ptr<TransferManager> weak);
  // One pass of the scheduler under `settings`; the number of jobs it
  // started.
  std::size_t start_due_jobs(const AppSettings& settings);

  const TransferPorts& ports() const noexcept { return ports_; }

 private:
  friend class TransferRun;
  struct Expansion;
  struct Group {
    TransferGroup info;
    std::vector<std::shared_ptr<TransferJob>> jobs;
    // Whether the last publication showed it ended.
    bool ended_published = false;
    // Where the last look for a job not yet settled found one: jobs settle
    // roughly in order, so the next look starts there.
    std::size_t open_at = 0;
  };

  // A job checked and built, not yet in the queue.
  tl::expected<std::shared_ptr<TransferJob>, CoreError> make_job(const TransferRequest& item, std::string from_path,
                                                                 std::string to_dir, std::uint64_t size,
                                                                 const Uuid& batch, const TransferOptions& options);
  void queue_job(const std::shared_ptr<TransferJob>& job);
  // The job with this id, or every job of the batch or folder copy with
  // this id.
  tl::expected<std::vector<std::shared_ptr<TransferJob>>, CoreError> find_all(const Uuid& id) const;
  void mark_changed(std::shared_ptr<TransferJob> job, std::vector<Uuid> removed, std::vector<Uuid> groups = {},
                    std::vector<Uuid> removed_groups = {});
  // Whether the group has no job left queued, running or paused, and no
  // publication has shown it ended yet; holds jobs_mutex_.
  bool group_ends(const Uuid& id);
  // Runs the next publication now or on the runtime.
  void schedule_publication();
  // One publication; whether marked jobs are left for the next one.
  bool publish_once();
  // The group's counts now; holds jobs_mutex_.
  static TransferGroup count_group(const Group& group);
  static asio::awaitable<void> publish_later(std::shared_ptr<TransferManager> self);

  asio::awaitable<tl::expected<void, CoreError>> expand_folder(Expansion& walk, std::string from_dir,
                                                               std::string to_dir);
  static asio::awaitable<void> job_task(std::shared_ptr<TransferManager> self, std::shared_ptr<TransferJob> job);
  std::optional<ConflictAction> batch_decision(const Uuid& batch) const;
  void remember_decision(const Uuid& batch, ConflictAction action);
  // The job's run stopped at a question it may not ask yet: the job gives
  // back its lane or its place in flight and waits for its turn.
  void park(TransferJob& job, bool lane_freed);
  // One job per destination at a time: claims are held by running jobs.
  bool claim_destination(const std::string& key);
  void release_destination(const std::string& key);
  // The most handles the server behind an SFTP side takes, where it says
  // (limits@openssh.com): learnt when a copy to or from it is queued.
  void note_handle_limit(const FsEndpoint& side, const ResolvedEndpoint& resolved);
  // How many small files may fly while this job's server takes the rest
  // of the handles and this process, with `descriptors` its open-file
  // limit, the rest of its descriptors; holds jobs_mutex_.
  std::size_t window_for(const TransferInfo& info, std::uint64_t descriptors) const;
  // A running job no longer holds its lane, or its place among the
  // small files in flight.
  void free_lane(TransferJob& job);
  // The same with the job list held.
  void leave_lane(TransferJob& job);
  bool destination_busy(const std::string& key) const;

  EventBus events_;
  std::shared_ptr<PromptRegistry> prompts_;
  std::shared_ptr<BlockingPool> blocking_;
  std::shared_ptr<Clock> clock_;
  TransferPorts ports_;
  Notify wake_;

  mutable std::mutex jobs_mutex_;
  std::vector<std::shared_ptr<TransferJob>> jobs_;
  std::map<Uuid, std::shared_ptr<Group>> groups_;
  // Under jobs_mutex_: the jobs holding a lane (running, less those that
  // only wait for their file's last answer and the parked), the small
  // files in flight beside them with their bytes, and the index before
  // which no job is queued or running (a finished, failed or paused job
  // only comes back through set_state, which moves it back to 0).
  std::size_t running_ = 0;
  std::size_t windowed_ = 0;
  std::uint64_t windowed_bytes_ = 0;
  // Room for the data of small files in flight to servers.
  Semaphore data_ahead_{kBytesAheadOfServer};
  // Under jobs_mutex_: how many jobs are parked.
  std::size_t parked_ = 0;
  // Under jobs_mutex_: the handle limits the servers of SFTP sessions gave.
  std::map<Uuid, std::uint64_t> handle_limits_;
  std::size_t scan_from_ = 0;
  mutable std::mutex decisions_mutex_;
  std::map<Uuid, ConflictAction> batch_decisions_;
  mutable std::mutex destinations_mutex_;
  std::set<std::string> destinations_;

  std::mutex publication_mutex_;
  std::mutex changes_mutex_;
  std::vector<std::pair<Uuid, std::shared_ptr<TransferJob>>> changed_;
  std::set<Uuid> changed_ids_;
  std::vector<Uuid> removed_;
  std::set<Uuid> changed_groups_;
  std::vector<Uuid> removed_groups_;
  // The number of the last publication.
  std::uint64_t seq_ = 0;
  bool publication_due_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_publication_;
};

// The key under which a destination is claimed: the endpoint and the path.
std::string destination_key(const FsEndpoint& side, const std::string& path);

// A name from a listing that is safe to join onto a folder: not empty, not
// "." or "..", without "/" or NUL.
bool safe_entry_name(std::string_view name);

}  // namespace qor
