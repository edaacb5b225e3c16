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
  auto fresh = std::make_shared<Entry>(session_id);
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

bool SessionLogRegistry::write_entry(Entry& entry, const Queued* extra, std::unique_ptr<SessionLogWriter>& failed,
                                     std::optional<SessionLogFailure>& failure) {
  std::vector<Queued> queued;
  std::uint64_t left_out = 0;
  {
    const std::lock_guard lock(entry.queue_mutex);
    queued.swap(entry.queued);
    left_out = std::exchange(entry.left_out_bytes, 0);
  }
  std::size_t queued_bytes = 0;
  for (const Queued& item : queued) queued_bytes += item.chunk.size();
  if (left_out != 0) {
    kSessionLogRegistryLog.warn(fmt::format("session log for {}: {} bytes of output were left out of the log while "
                                            "the disk fell behind",
                                            entry.session_id.to_string(), left_out));
  }
  bool ok = true;
  auto write_one = [&](const Queued& item) {
    if (!ok || !entry.writer) return;
    if (item.left_out != 0) {
      entry.writer->note_left_out(item.left_out);
      return;
    }
    auto written = entry.writer->write(item.chunk.view(), item.unlocked, item.at);
    if (written) return;
    // The file and the system's reason, never the output: the user has to
    // find the file and free its disk.
    const std::filesystem::path path = entry.writer->current_path();
    kSessionLogRegistryLog.warn(fmt::format("session log for {}: {}: {}; logging stopped", entry.session_id.to_string(),
                                            path.string(), written.error().message()));
    failure = SessionLogFailure{entry.session_id, path, std::move(written.error())};
    failed = std::move(entry.writer);
    ok = false;
  };
  for (const Queued& item : queued) write_one(item);
  queued_bytes_.fetch_sub(queued_bytes);
  if (extra != nullptr) write_one(*extra);
  return ok;
}

bool SessionLogRegistry::drop_failed(const std::shared_ptr<Entry>& entry) {
  const std::lock_guard lock(mutex_);
  // A stop and a new start may have replaced the entry meanwhile.
  const auto it = entries_.find(entry->session_id);
  if (it == entries_.end() || it->second != entry) return false;
  entries_.erase(it);
  return true;
}

std::optional<SessionLogFailure> SessionLogRegistry::write_output(const Uuid& session_id, const OutputChunk& chunk,
                                                                  bool unlocked) {
  const auto entry = find(session_id);
  if (!entry) return std::nullopt;
  std::unique_ptr<SessionLogWriter> failed;
  std::optional<SessionLogFailure> failure;
  {
    const std::lock_guard lock(entry->mutex);
    if (!entry->writer) return std::nullopt;
    const Queued now_item{chunk, unlocked, now()};
    if (write_entry(*entry, &now_item, failed, failure)) return std::nullopt;
  }
  if (!drop_failed(entry)) return std::nullopt;
  return failure;
  // `failed` closes its file on the way out, outside both locks.
}

bool SessionLogRegistry::queue_output(const Uuid& session_id, OutputChunk chunk, bool unlocked) {
  const auto entry = find(session_id);
  if (!entry) return false;
  const std::size_t size = chunk.size();
  {
    const std::lock_guard lock(entry->queue_mutex);
    if (queued_bytes_.load() + size > kMaxQueuedLogBytes) {
      // Holding more would let a stalled disk take the program's memory;
      // the terminal shows everything, the log says nothing of this part.
      if (entry->left_out_bytes == 0) {
        kSessionLogRegistryLog.warn(fmt::format("session log for {}: the disk is falling behind; output is left out "
                                                "of the log until it catches up",
                                                session_id.to_string()));
      }
      entry->left_out_bytes += size;
      // The place of the hole, so the file can show it between the output
      // before and after (a marker holds no output, only a count).
      if (entry->queued.empty() || entry->queued.back().left_out == 0) {
        entry->queued.push_back(Queued{OutputChunk{}, unlocked, now(), size});
      } else {
        entry->queued.back().left_out += size;
      }
      return false;
    }
    queued_bytes_.fetch_add(size);
    entry->queued.push_back(Queued{std::move(chunk), unlocked, now()});
  }
  const std::lock_guard lock(pending_mutex_);
  if (!entry->listed) {
    entry->listed = true;
    pending_.push_back(entry);
  }
  return !std::exchange(pass_due_, true);
}

std::vector<SessionLogFailure> SessionLogRegistry::write_queued() {
  std::vector<SessionLogFailure> failures;
  for (;;) {
    std::vector<std::shared_ptr<Entry>> batch;
    {
      const std::lock_guard lock(pending_mutex_);
      if (pending_.empty()) {
        pass_due_ = false;
        return failures;
      }
      batch.swap(pending_);
      for (const auto& entry : batch) entry->listed = false;
    }
    for (const auto& entry : batch) {
      std::unique_ptr<SessionLogWriter> failed;
      std::optional<SessionLogFailure> failure;
      bool ok = true;
      {
        const std::lock_guard lock(entry->mutex);
        // A stopped log's last chunks have no file left to go to.
        ok = write_entry(*entry, nullptr, failed, failure);
      }
      if (!ok && drop_failed(entry) && failure) failures.push_back(std::move(*failure));
    }
  }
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
    std::unique_ptr<SessionLogWriter> failed;
    std::optional<SessionLogFailure> failure;
    if (write_entry(*entry, nullptr, failed, failure)) entry->writer->close(now());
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
