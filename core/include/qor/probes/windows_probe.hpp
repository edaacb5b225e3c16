#pragma once

// The Windows probe: the PowerShell script that paces itself on the host,
// its launch texts, and the parser of the blocks it writes. Parsers here are
// free of asynchronous code so the fuzz build compiles them alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor/metrics/metric_records.hpp"
#include "qor/probes/probe_text.hpp"

namespace qor {

// What the Windows parser keeps between two blocks of one probe.
struct WindowsCounters {
  bool cpu_seen = false;
  std::uint64_t cpu_idle = 0;
  std::uint64_t cpu_stamp = 0;
  bool ct_seen = false;
  std::uint64_t ct_idle = 0;
  std::uint64_t ct_total = 0;
  std::uint64_t net_rx = 0;
  std::uint64_t net_tx = 0;
  std::optional<MonoTime> net_at;
};

struct FailedServiceLine {
  std::string service_name;
  std::string display_name;
  std::uint32_t exit_code = 0;
  bool triggered = false;
};

std::optional<FailedServiceLine> parse_failed_service_line(std::string_view rest);
bool counts_as_failed_service(const FailedServiceLine& line);
std::string services_unreadable_text(std::string_view reason);

ProbeReading parse_windows_probe(WindowsCounters& counters, std::span<const std::string> lines, MonoTime now);

// The short script the command line carries: it reads one base64 line from
// standard input and runs the UTF-8 text it holds.
std::string_view windows_probe_bootstrap();
// The probe script, lines ended with CR LF; the launch puts "$interval = N"
// and "$maxLife = M" lines in front of it.
std::string_view windows_probe_script();
inline constexpr std::uint32_t kWindowsProbeMaxLifeSecs = 21600;
// The standard-input line that starts the probe: the base64 of the preamble
// and script, with a line feed.
std::string windows_probe_input_line(std::uint32_t pace_secs);

}  // namespace qor
