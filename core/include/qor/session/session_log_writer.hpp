#pragma once

// Session log files: the writer of one session's log and the engine-wide
// table of writers by session id. A log is a plain local file that gets
// every output chunk of a session, either as time-stamped plain-text lines
// (escape sequences and control characters removed) or byte for byte with a
// stamp at the start of every line. A log that reaches its size cap goes on
// in a further part. Every call here blocks on the disk.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/session/session_bytes.hpp"

namespace qor {

using LogTime = std::chrono::system_clock::time_point;

// What a new log is opened with.
struct SessionLogOptions {
  std::filesystem::path folder;  // the log folder; one folder per host goes inside
  std::string host_name;         // gives the host folder
  std::string title;             // shown in the header line
  std::uint64_t max_bytes = 0;   // size cap of one part
  bool keep_raw = false;         // true: raw output; false: plain text
};

// The host folder's name: the trimmed host name, at most 64 characters, with
// everything but letters, digits, "-", "." and "_" replaced by "_" and
// leading dots removed; "host" when nothing is left.
std::string log_folder_name(std::string_view host_name);
// "2025-03-07_141503" in local time.
std::string log_file_stamp(LogTime time);
// "2025-03-07 14:15:03.026" in local time.
std::string log_line_stamp(LogTime time);

class SessionLogWriter;

// Creates the host folder (0700), picks the file name from the local start
// time, opens part 1 (0600) and writes its header.
tl::expected<std::unique_ptr<SessionLogWriter>, CoreError> open_session_log(const SessionLogOptions& options,
                                                                            LogTime now);

// One session's open log. Not thread-safe: the registry keeps each writer
// behind its own mutex.
class SessionLogWriter {
 public:
  ~SessionLogWriter();
  SessionLogWriter(const SessionLogWriter&) = delete;
  SessionLogWriter& operator=(const SessionLogWriter&) = delete;

  // Logs one output chunk. While the vault is locked (`unlocked` false)
  // nothing is written; the first chunk afterwards is preceded by one note.
  tl::expected<void, CoreError> write(std::string_view chunk, bool unlocked, LogTime now);
  // Output left out of the log (the disk fell behind): the next text the
  // log writes is preceded by a line that says how much.
  void note_left_out(std::uint64_t bytes);
  // Writes what is pending and closes the open part; errors are ignored.
  void close(LogTime now);
  // The open part's path; once closed, the path the current part would have.
  std::filesystem::path current_path() const;

 private:
  friend tl::expected<std::unique_ptr<SessionLogWriter>, CoreError> open_session_log(const SessionLogOptions&,
                                                                                     LogTime);
  struct State;
  explicit SessionLogWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The writers of every logged session. A session is logged exactly while
// it has an entry. No disk work happens under the map lock.
//
// Output reaches a log either at once (`write_output`, which waits on the
// disk) or queued (`queue_output`, which never does, for the sessions'
// tasks): queued chunks wait in their entry, in order, until
// `write_queued` writes every entry's chunks in one pass on a thread that
// may wait. Any write or stop of an entry first writes what is queued for
// it, so a log keeps the order the output came in. Queued output is held up
// to `kMaxQueuedLogBytes` across all logs; past that, chunks are left out of
// their log (a warning in the application log says so when it starts and
// how much was left out once the log catches up, and the file gets a line
// where the output is missing).
inline constexpr std::size_t kMaxQueuedLogBytes = 16u << 20;

// A log that ended because writing to its file failed: whoever shows the
// session must say so, since the session goes on without it.
struct SessionLogFailure {
  Uuid session_id;
  std::filesystem::path path;
  CoreError error;
};

class SessionLogRegistry {
 public:
  // Opens a log for the session unless it has one; returns the current path
  // either way (the options are discarded when a log is already open).
  tl::expected<std::filesystem::path, CoreError> start(const Uuid& session_id, const SessionLogOptions& options);
  // Writes one chunk to the session's log, if it has one. A failed write
  // logs a warning naming the file, ends the log and is returned.
  std::optional<SessionLogFailure> write_output(const Uuid& session_id, const OutputChunk& chunk, bool unlocked);
  // Queues one chunk for the session's log, if it has one, stamped now.
  // True when the caller must arrange for `write_queued` to run (no pass is
  // due yet); never waits on the disk.
  bool queue_output(const Uuid& session_id, OutputChunk chunk, bool unlocked);
  // Writes every queued chunk, until nothing is queued; the logs that
  // failed meanwhile (and ended) are returned.
  std::vector<SessionLogFailure> write_queued();
  // Ends the session's log, after writing what is queued for it; false when
  // it had none.
  bool stop(const Uuid& session_id);
  bool is_logging(const Uuid& session_id) const;
  std::optional<std::filesystem::path> path_of(const Uuid& session_id) const;
  std::vector<Uuid> logging_sessions() const;
  // The file every running log writes to: retention must leave them alone.
  std::set<std::filesystem::path> open_paths() const;

 private:
  struct Queued {
    OutputChunk chunk;
    bool unlocked;
    LogTime at;
    // Not output but the place where this much output was left out.
    std::uint64_t left_out = 0;
  };
  struct Entry {
    explicit Entry(const Uuid& id) : session_id(id) {}
    const Uuid session_id;
    // Held while the writer works, which waits on the disk.
    std::mutex mutex;
    std::unique_ptr<SessionLogWriter> writer;
    // Held only to add or take queued chunks; never while the disk works.
    std::mutex queue_mutex;
    std::vector<Queued> queued;
    std::uint64_t left_out_bytes = 0;
    // Whether the entry is in `pending_`; guarded by `pending_mutex_`.
    bool listed = false;
  };
  std::shared_ptr<Entry> find(const Uuid& session_id) const;
  // With the entry's mutex held: writes its queued chunks, then `extra` if
  // given. False when a write failed and the writer was taken into `failed`.
  bool write_entry(Entry& entry, const Queued* extra, std::unique_ptr<SessionLogWriter>& failed,
                   std::optional<SessionLogFailure>& failure);
  // After a failed write: the entry leaves the table, if it is still there.
  bool drop_failed(const std::shared_ptr<Entry>& entry);

  mutable std::mutex mutex_;
  std::unordered_map<Uuid, std::shared_ptr<Entry>> entries_;

  // The entries with queued chunks, and whether a pass is due.
  std::mutex pending_mutex_;
  std::vector<std::shared_ptr<Entry>> pending_;
  bool pass_due_ = false;
  std::atomic<std::size_t> queued_bytes_{0};
};

}  // namespace qor
