#pragma once

// One run of one queued copy, from its start to one outcome: done, skipped,
// cancelled, paused, or an error. The copy only ever writes
// "<target>.qorpart" (or a free sibling of that name when one is there
// already or the name would be too long); the target is replaced once the
// copy is whole.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>

#include "qor/transfer/file_stream.hpp"
#include "qor/transfer/transfer_manager.hpp"

namespace qor {

class TransferRun {
 public:
  TransferRun(TransferManager& manager, std::shared_ptr<TransferJob> job);

  asio::awaitable<tl::expected<TransferState, CoreError>> run();
  // The destination this run holds (it may move on a rename).
  const std::string& claimed() const noexcept { return claimed_; }
  // Whether the run gave its lane to the next queued job before its end.
  bool lane_freed() const noexcept { return lane_freed_; }
  // Whether the run stopped at a question it may not ask yet: the job
  // waits, parked, for its turn.
  bool parked() const noexcept { return parked_; }

 private:
  asio::awaitable<tl::expected<TransferState, CoreError>> attempt();
  // Shuts and removes the partial file made up front, no longer this job's.
  asio::awaitable<void> drop_opened();
  // Whether the target is there; for a fresh copy, its partial file's name
  // is looked up (or on a host the file made) in the same round trip.
  asio::awaitable<FsResult<bool>> look_at_target();
  // Removes the empty file a create whose answer was lost may have left.
  asio::awaitable<FsResult<void>> clear_unconfirmed();
  // The action for a target that stands there; none when the job must
  // wait for its turn to ask.
  asio::awaitable<tl::expected<std::optional<ConflictAction>, CoreError>> settle_conflict();
  asio::awaitable<tl::expected<bool, CoreError>> take_free_name();
  // The partial file this run writes and the offset it continues at.
  struct Partial {
    std::string path;
    std::uint64_t offset = 0;
  };
  asio::awaitable<FsResult<Partial>> take_partial();
  // The record of the partial file this job holds, kept in the job and in
  // the ledger, which outlives a crash (transfer_partials.cpp).
  asio::awaitable<void> take_left_partial();
  void own_partial(const std::string& path);
  void release_partial(const std::string& path);
  // Removes the job's partial file; the job lets it go only once it is
  // gone, so that a removal the link took is tried again by a later run.
  asio::awaitable<FsResult<void>> remove_partial(const std::string& path);
  void spoil_partial(const std::string& path);
  // A partial file a create may have made, the job and the ledger holding
  // it until a look has settled it.
  void note_unconfirmed(const std::string& path);
  void forget_unconfirmed(const std::string& path);
  std::string source_name() const;
  std::optional<std::string> from_side_;
  std::optional<std::string> to_side_;
  // A free name for a fresh partial file, looked up beside the target
  // while the target itself was; used when the copy starts afresh.
  std::optional<Partial> looked_up_;
  // A fresh copy's partial file, made while the target was looked at,
  // with its writer; taken by the copy.
  struct Opened {
    std::string path;
    std::unique_ptr<FileWriter> writer;
  };
  std::optional<Opened> opened_;
  asio::awaitable<tl::expected<TransferState, CoreError>> copy();
  // For a failed write: what the kept partial file holds and where, so
  // that on a full disk the user can tell what takes the room and free it.
  asio::awaitable<std::string> what_partial_holds(const std::string& partial);
  // After a failed run: the size of the partial file it keeps. One that
  // holds nothing gives a later run nothing to go on from: it goes, and
  // there is none.
  asio::awaitable<std::optional<std::uint64_t>> keep_unless_empty(const std::string& partial);
  // A run that ends skipped has no later run: the partial file an earlier
  // one left goes.
  asio::awaitable<void> drop_held_partial();
  // A failed write or close: on this computer's disk a local failure in
  // the system's words, on a host a connection error.
  asio::awaitable<CoreError> write_failure(const FileWriter& writer, std::string_view step, const std::string& partial,
                                           const std::string& text);
  // Whether this computer's disk has room for the rest of a download of
  // which `written` bytes are in the partial file.
  asio::awaitable<FsResult<void>> room_for(const std::string& partial, std::uint64_t written);
  void report_progress(std::uint64_t total);
  // Gives the run's lane to the next queued job; once.
  void free_lane();

  TransferManager& manager_;
  std::shared_ptr<TransferJob> job_;
  FileSteps steps_;
  FsOps ops_;
  std::string claimed_;

  FsEndpoint from_;
  FsEndpoint to_;
  std::string from_path_;
  std::string to_path_;
  ResolvedEndpoint source_;
  ResolvedEndpoint target_;
  FsEntry source_entry_;
  // Further channels sharing a large download; closed with the run.
  std::vector<SftpLink> extra_links_;

  Clock::time_point last_publish_{};
  Clock::time_point window_start_{};
  std::uint64_t window_bytes_ = 0;
  bool lane_freed_ = false;
  bool parked_ = false;
};

}  // namespace qor
