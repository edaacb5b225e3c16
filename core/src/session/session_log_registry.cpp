#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "qor/log/log.hpp"
#include "qor/session/session_log_writer.hpp"

namespace qor {
namespace {

constexpr Logger kSessionLogRegistryLog{"qor::sessionlog"};

LogTime now() { return std::chrono::system_clock::now(); }

}  // namespace

std::shared_ptr<SessionLogRegistry::Entry> SessionLogRegistry::find(const Uuid& session_id) const {
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(session_id);
  if (it == entries_.end()) return nullptr;
  return it->second;
}

tl::expected<std::filesystem::path, CoreError> SessionLogRegistry::start(const Uuid& session_id,
                                                                         const SessionLogOptions& options) {
  if (const auto existing = find(session_id)) {
    const std::lock_guard lock(existing->mutex);
    if (existing->writer) return existing->writer->current_path();
  }
  // The file is opened without the map lock; a start that raced this one
  // for the same session may have inserted its writer meanwhile.
  auto writer = open_session_log(options, now());
  if (!writer) return tl::unexpected(std::move(writer.error()));
  auto fresh = std::make_shared<Entry>();
  fresh->writer = std::move(*writer);
  std::shared_ptr<Entry> winner;
  {
    const std::lock_guard lock(mutex_);
    winner = entries_.try_emplace(session_id, fresh).first->second;
  }
  if (winner != fresh) {
    // The losing file holds nothing but its header and nobody knows its
    // name; leaving it would show the user a log that never was.
    const std::filesystem::path unused = fresh->writer->current_path();
    fresh->writer->close(now());
    fresh->writer.reset();
    std::error_code ignored;
    std::filesystem::remove(unused, ignored);
  }
  const std::lock_guard lock(winner->mutex);
  if (!winner->writer) return tl::unexpected(CoreError::io("the log file is closed"));
  return winner->writer->current_path();
}

void SessionLogRegistry::write_output(const Uuid& session_id, const OutputChunk& chunk, bool unlocked) {
  const auto entry = find(session_id);
  if (!entry) return;
  std::unique_ptr<SessionLogWriter> failed;
  {
    const std::lock_guard lock(entry->mutex);
    if (!entry->writer) return;
    auto written = entry->writer->write(chunk.view(), unlocked, now());
    if (written) return;
    // The error names the file or the system's reason, never the output.
    kSessionLogRegistryLog.warn(fmt::format("session log for {}: {}; logging stopped", session_id.to_string(),
                          written.error().message()));
    failed = std::move(entry->writer);
  }
  {
    const std::lock_guard lock(mutex_);
    // A stop and a new start may have replaced the entry meanwhile.
    const auto it = entries_.find(session_id);
    if (it != entries_.end() && it->second == entry) entries_.erase(it);
  }
  // `failed` closes its file here, outside both locks.
}

bool SessionLogRegistry::stop(const Uuid& session_id) {
  std::shared_ptr<Entry> entry;
  {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(session_id);
    if (it == entries_.end()) return false;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  const std::lock_guard lock(entry->mutex);
  if (entry->writer) {
    entry->writer->close(now());
    entry->writer.reset();
  }
  return true;
}

bool SessionLogRegistry::is_logging(const Uuid& session_id) const {
  const std::lock_guard lock(mutex_);
  return entries_.contains(session_id);
}

std::optional<std::filesystem::path> SessionLogRegistry::path_of(const Uuid& session_id) const {
  const auto entry = find(session_id);
  if (!entry) return std::nullopt;
  const std::lock_guard lock(entry->mutex);
  if (!entry->writer) return std::nullopt;
  return entry->writer->current_path();
}

std::vector<Uuid> SessionLogRegistry::logging_sessions() const {
  const std::lock_guard lock(mutex_);
  std::vector<Uuid> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

std::set<std::filesystem::path> SessionLogRegistry::open_paths() const {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    const std::lock_guard lock(mutex_);
    entries.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) entries.push_back(entry);
  }
  std::set<std::filesystem::path> paths;
  for (const auto& entry : entries) {
    const std::lock_guard lock(entry->mutex);
    if (entry->writer) paths.insert(entry->writer->current_path());
  }
  return paths;
}

}  // namespace qor
