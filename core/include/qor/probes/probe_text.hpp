#pragma once

// The text of the probes' answers, as the core reads it: number lists, the
// POSIX probe's block parser and its counters. Hosts write this text, so
// every parser here accepts any line and skips what it cannot use. Free of
// asynchronous code so the fuzz build compiles it alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/metrics/metric_records.hpp"

namespace qor {

using MonoTime = std::chrono::steady_clock::time_point;

// The unsigned decimal numbers at the start of `text` (words split at
// Unicode white space), up to the first word that is not one.
std::vector<std::uint64_t> leading_numbers(std::string_view text);

// One unsigned decimal: digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_unsigned_word(std::string_view word);

// The numbers of a value list: `text` cut at Unicode white space and at
// ",", "{" and "}", every piece that parses kept in order.
std::vector<std::uint64_t> parse_value_u64(std::string_view text);
std::vector<float> parse_value_f32(std::string_view text);
std::vector<double> parse_value_f64(std::string_view text);

// `text` split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// A line cut at its first space into tag and rest.
struct TaggedLine {
  std::string_view tag;
  std::string_view rest;
};
TaggedLine split_tag(std::string_view line);

// What the POSIX parser keeps between two blocks of one probe.
struct PosixCounters {
  bool cpu_seen = false;
  std::uint64_t cpu_total = 0;
  std::uint64_t cpu_idle = 0;
  std::uint64_t net_rx = 0;
  std::uint64_t net_tx = 0;
  std::optional<MonoTime> net_at;
};

// One block of the POSIX probe (its lines without the "t" and "__end__").
ProbeReading parse_metrics(PosixCounters& counters, std::span<const std::string> lines, MonoTime now);

// Bytes per second between two totals `seconds` apart, cut towards zero and
// kept within 64 bits.
std::uint64_t rate_per_second(std::uint64_t from, std::uint64_t to, double seconds);

// --- Framing ---------------------------------------------------------------------

inline constexpr std::size_t kProbeBlockMaxLines = 2000;
// Names a probe reports (mount points, units, the system's name) are shown
// as displayable_text gives them, at most this long.
inline constexpr std::size_t kProbeNameMaxChars = 200;

// A line longer than this fails the read: no probe writes one, and a host
// that does must not make the core buffer without end.
inline constexpr std::size_t kProbeLineMaxBytes = 1 << 20;

// Cuts a probe's output into lines: each ends at a line feed, and one
// carriage return before it goes with it.
class ProbeLineBuffer {
 public:
  enum class Next { Line, NeedMore, TooLong };
  void append(std::string_view bytes) { pending_.append(bytes); }
  // The next whole line into `line`, with bytes that are not UTF-8
  // replaced by U+FFFD.
  Next next(std::string& line);
  bool empty() const noexcept { return pending_.empty(); }

 private:
  std::string pending_;
  std::size_t start_ = 0;
};

// The start-up lines before "ready".
struct ProbeStartup {
  std::optional<std::string> os;
  std::optional<std::string> os_version;
  // True once `line` was "ready" (trailing carriage returns removed).
  bool take(std::string_view line);
};

// One POSIX answer: "t", the reading lines, "__end__". A frame is kept for
// the probe's life: restart() begins the next block and keeps the lines'
// storage, so that the blocks after the first allocate nothing for them.
class PosixBlockFrame {
 public:
  std::vector<std::string> lines;
  bool t_seen = false;
  enum class Step { More, FirstT, Complete };
  Step take(std::string_view line);
  void restart();

 private:
  std::vector<std::string> spare_;
};

// The Windows probe's output between two blocks.
struct WindowsBlockFrame {
  std::vector<std::string> lines;
  enum class Step { More, Complete, Bye };
  Step take(std::string line);
};

// The POSIX probe script and the command that runs it.
std::string_view posix_probe_script();
std::string posix_probe_command();

}  // namespace qor
