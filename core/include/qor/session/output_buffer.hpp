#pragma once

// The per-session state that terminal output feeds: the replay buffer that
// a newly attached view is shown first, and the tracker of whether the
// program in the terminal has bracketed paste on.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "qor/session/session_bytes.hpp"

namespace qor {

// The most recent output of a session, oldest first, at most 2 MiB. Whole
// chunks are dropped from the front to stay within the limit, so a chunk
// larger than the limit is not kept at all.
class OutputBuffer {
 public:
  static constexpr std::uint64_t kMaxBytes = 2 * 1024 * 1024;

  void append(OutputChunk chunk);

  // Every kept chunk, concatenated.
  std::string replay() const;

  std::uint64_t total() const noexcept { return total_; }
  std::size_t chunk_count() const noexcept { return chunks_.size(); }
  const std::deque<OutputChunk>& chunks() const noexcept { return chunks_; }

 private:
  std::deque<OutputChunk> chunks_;
  std::uint64_t total_ = 0;
};

// Follows the private mode that turns bracketed paste on (ESC "[?2004h") and
// off (ESC "[?2004l") across chunk boundaries. Only these exact sequences
// count; a sequence that sets several modes at once is not recognised.
class BracketedPasteTracker {
 public:
  static constexpr std::string_view kOn = "\x1b[?2004h";
  static constexpr std::string_view kOff = "\x1b[?2004l";
  // One byte shorter than a sequence: a sequence split across chunks is
  // found once, one that ended in the previous chunk is not found again.
  static constexpr std::size_t kCarry = kOn.size() - 1;

  void feed(std::string_view chunk);
  bool enabled() const noexcept { return enabled_; }

 private:
  std::string carry_;
  bool enabled_ = false;
};

}  // namespace qor
