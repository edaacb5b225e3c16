#pragma once

// Session log files: the writer of one session's log and the engine-wide
// table of writers by session id. A log is a plain local file that gets
// every output chunk of a session, either as time-stamped plain-text lines
// (escape sequences and control characters removed) or byte for byte with a
// stamp at the start of every line. A log that reaches its size cap goes on
// in a further part. Every call here blocks on the disk.

#include <chrono>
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
class SessionLogRegistry {
 public:
  // Opens a log for the session unless it has one; returns the current path
  // either way (the options are discarded when a log is already open).
  tl::expected<std::filesystem::path, CoreError> start(const Uuid& session_id, const SessionLogOptions& options);
  // Writes one chunk to the session's log, if it has one. A failed write
  // logs a warning and ends the log.
  void write_output(const Uuid& session_id, const OutputChunk& chunk, bool unlocked);
  // Ends the session's log; false when it had none.
  bool stop(const Uuid& session_id);
  bool is_logging(const Uuid& session_id) const;
  std::optional<std::filesystem::path> path_of(const Uuid& session_id) const;
  std::vector<Uuid> logging_sessions() const;
  // The file every running log writes to: retention must leave them alone.
  std::set<std::filesystem::path> open_paths() const;

 private:
  struct Entry {
    std::mutex mutex;
    std::unique_ptr<SessionLogWriter> writer;
  };
  std::shared_ptr<Entry> find(const Uuid& session_id) const;

  mutable std::mutex mutex_;
  std::unordered_map<Uuid, std::shared_ptr<Entry>> entries_;
};

}  // namespace qor
