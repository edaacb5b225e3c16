#pragma once

// The bounded capture of one host's output while a fleet or update run runs
// a command there: lines of both streams (standard error marked), the first
// 128 KiB kept, then a moving end of at most 256 KiB, and a count of what
// could not be kept. Memory per host stays bounded however much a command
// prints. Every operation holds the capture's own mutex.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace qor {

class RunOutput {
 public:
  static constexpr std::size_t kPendingLimit = 8'192;
  static constexpr std::size_t kHeadLimit = 131'072;
  static constexpr std::size_t kTailLimit = 262'144;

  // A chunk of stream 0 (standard output) or 1 (standard error) as it came.
  void push(int stream, std::string_view bytes);
  // Ends the open lines, then keeps `text` and a line feed as one piece.
  void note(std::string_view text);
  // Ends the open lines of both streams.
  void close_lines();

  // Frees the kept bytes once a host's final output is stored; the counts
  // stay, and the text is the stored one from then on.
  void release();

  // The kept output, with a gap line where bytes were dropped.
  std::string text() const;
  // The last six non-blank lines, each at most 200 characters.
  std::string preview() const;
  std::uint64_t total() const;
  bool truncated() const;
  std::uint64_t changes() const;

 private:
  void emit(int stream, std::string_view bytes, bool complete);
  void keep(std::string_view piece);
  void close_lines_locked();

  mutable std::mutex mutex_;
  std::string head_;
  std::string tail_;
  std::array<std::string, 2> pending_;
  std::uint64_t dropped_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t changes_ = 0;
  std::array<bool, 2> line_open_{false, false};
  bool head_full_ = false;
};

// "500 bytes", "12 KiB", "3.5 MiB": the size in the gap line.
std::string output_size_text(std::uint64_t bytes);
// The line as a preview shows it: the last non-blank carriage-return
// segment, trailing white space removed, at most 200 characters and "…".
std::string preview_line(std::string_view line);

}  // namespace qor
