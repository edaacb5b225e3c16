#include "qor/fleet/run_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr std::string_view kStderrMarker = "[stderr] ";
constexpr std::size_t kPreviewBytes = 2'400;
constexpr std::size_t kPreviewPendingBytes = 400;
constexpr std::size_t kPreviewLines = 6;
constexpr std::size_t kPreviewChars = 200;

std::string_view last_bytes(std::string_view text, std::size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// Grows `buffer` for `more` bytes without letting doubling take it past
// `bound`: with a thousand hosts in a run, capacity the bounds never use
// would be most of the memory.
void grow_within(std::string& buffer, std::size_t more, std::size_t bound) {
  const std::size_t wanted = buffer.size() + more;
  if (wanted <= buffer.capacity()) return;
  buffer.reserve(std::max(wanted, std::min(bound, 2 * buffer.capacity())));
}

}  // namespace

void RunOutput::push(int stream, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const int s = stream == 1 ? 1 : 0;
  total_ += bytes.size();
  ++changes_;
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      pending_[s].append(bytes);
      break;
    }
    std::string line = std::move(pending_[s]);
    pending_[s].clear();
    line.append(bytes.substr(0, feed));
    emit(s, line, true);
    bytes.remove_prefix(feed + 1);
  }
  if (pending_[s].size() > kPendingLimit) {
    std::string partial = std::move(pending_[s]);
    pending_[s].clear();
    emit(s, partial, false);
  }
}

void RunOutput::note(std::string_view text) {
  std::lock_guard lock(mutex_);
  close_lines_locked();
  std::string piece(text);
  piece += '\n';
  keep(piece);
  ++changes_;
}

void RunOutput::close_lines() {
  std::lock_guard lock(mutex_);
  close_lines_locked();
}

void RunOutput::close_lines_locked() {
  for (int s = 0; s < 2; ++s) {
    if (pending_[s].empty() && !line_open_[s]) continue;
    std::string rest = std::move(pending_[s]);
    pending_[s].clear();
    emit(s, rest, true);
  }
}

void RunOutput::emit(int stream, std::string_view bytes, bool complete) {
  std::string piece;
  if (stream == 1 && !line_open_[1]) piece = kStderrMarker;
  piece.append(bytes);
  if (complete) piece += '\n';
  keep(piece);
  line_open_[stream] = !complete;
}

void RunOutput::keep(std::string_view piece) {
  if (!head_full_) {
    if (head_.size() + piece.size() <= kHeadLimit) {
      grow_within(head_, piece.size(), kHeadLimit);
      head_.append(piece);
      return;
    }
    head_full_ = true;
  }
  grow_within(tail_, piece.size(), kTailLimit + kPendingLimit);
  tail_.append(piece);
  if (tail_.size() > kTailLimit) {
    const std::size_t cut = tail_.size() - kHeadLimit;
    tail_.erase(0, cut);
    dropped_ += cut;
  }
}

void RunOutput::release() {
  std::lock_guard lock(mutex_);
  head_ = std::string();
  tail_ = std::string();
  pending_ = {};
}

std::string RunOutput::text() const {
  std::lock_guard lock(mutex_);
  std::string out = from_utf8_lossy(head_);
  if (dropped_ == 0) {
    out += from_utf8_lossy(tail_);
  } else {
    std::string_view window = last_bytes(tail_, kHeadLimit);
    const auto feed = window.find('\n');
    if (feed != std::string_view::npos && feed + 1 < window.size()) window.remove_prefix(feed + 1);
    const std::uint64_t shown = head_.size() + window.size();
    const std::uint64_t gap = total_ > shown ? total_ - shown : 0;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "[… " + output_size_text(gap) + " of output not kept …]\n";
    out += from_utf8_lossy(window);
  }
  if (!pending_[0].empty()) {
    out += from_utf8_lossy(pending_[0]);
    out += '\n';
  }
  if (!pending_[1].empty()) {
    if (!line_open_[1]) out += kStderrMarker;
    out += from_utf8_lossy(pending_[1]);
    out += '\n';
  }
  return out;
}

std::string RunOutput::preview() const {
  std::string source;
  {
    std::lock_guard lock(mutex_);
    source = std::string(last_bytes(tail_.empty() ? head_ : tail_, kPreviewBytes));
    for (int s = 0; s < 2; ++s) {
      if (pending_[s].empty()) continue;
      if (s == 1 && !line_open_[1]) source += kStderrMarker;
      source += last_bytes(pending_[s], kPreviewPendingBytes);
      source += '\n';
    }
  }
  const std::string decoded = from_utf8_lossy(source);
  std::vector<std::string> lines;
  std::string_view rest = decoded;
  for (;;) {
    const auto feed = rest.find('\n');
    std::string line = preview_line(rest.substr(0, feed));
    if (!line.empty()) lines.push_back(std::move(line));
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  const std::size_t from = lines.size() > kPreviewLines ? lines.size() - kPreviewLines : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

std::uint64_t RunOutput::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

bool RunOutput::truncated() const {
  std::lock_guard lock(mutex_);
  return dropped_ > 0;
}

std::uint64_t RunOutput::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::string output_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  char buffer[32];
  if (bytes < 1024 * 1024) {
    // Nearest, ties to even, as printf rounds under the default mode.
    std::snprintf(buffer, sizeof buffer, "%.0f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buffer;
}

std::string preview_line(std::string_view line) {
  std::string_view chosen;
  bool found = false;
  std::string_view rest = line;
  for (;;) {
    const auto cr = rest.find('\r');
    const std::string_view segment = rest.substr(0, cr);
    if (!trim_white_space(segment).empty()) {
      chosen = segment;
      found = true;
    }
    if (cr == std::string_view::npos) break;
    rest.remove_prefix(cr + 1);
  }
  if (!found) return {};
  const std::string_view kept = trim_white_space_end(chosen);
  if (char_count(kept) <= kPreviewChars) return std::string(kept);
  return std::string(first_chars(kept, kPreviewChars)) + "…";
}

}  // namespace qor
