// What hosts send to the monitors, over arbitrary bytes: probe output cut
// into lines and framed into blocks, both block parsers with their counters
// carried over, and the DER reader of certificates and the https address
// reader. None may crash, hang or read out of bounds, and the readings must
// stay within their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qor/probes/probe_text.hpp"
#include "qor/probes/windows_probe.hpp"
#include "qor/tlscheck/certificate_summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ProbeLineBuffer buffer;
  buffer.append(bytes);
  std::vector<std::string> lines;
  ProbeStartup startup;
  PosixBlockFrame posix;
  WindowsBlockFrame windows;
  std::string line;
  for (;;) {
    const auto next = buffer.next(line);
    if (next == ProbeLineBuffer::Next::NeedMore || next == ProbeLineBuffer::Next::TooLong) break;
    startup.take(line);
    posix.take(line);
    windows.take(line);
    lines.push_back(line);
  }
  if (posix.lines.size() > kProbeBlockMaxLines || windows.lines.size() > kProbeBlockMaxLines) std::abort();

  const MonoTime t0{};
  PosixCounters posix_counters;
  WindowsCounters windows_counters;
  for (int round = 0; round < 2; ++round) {
    const MonoTime now = t0 + std::chrono::seconds(10 * (round + 1));
    const ProbeReading a = parse_metrics(posix_counters, lines, now);
    const ProbeReading b = parse_windows_probe(windows_counters, lines, now);
    for (const ProbeReading* r : {&a, &b}) {
      if (r->cpu_percent && !(*r->cpu_percent >= 0.0F && *r->cpu_percent <= 100.0F)) std::abort();
      if (r->failed_services && r->failed_services->units.size() > 10) std::abort();
      for (const DiskUsage& disk : r->disks) {
        if (disk.total_bytes == 0) std::abort();
      }
    }
  }

  const std::span<const std::uint8_t> der(data, size);
  if (auto summary = read_certificate_summary(der)) {
    (void)summary->subject;
  }
  (void)describe_certificate_name(der);
  if (size > 0) (void)parse_asn1_time(data[0], der.subspan(1));
  (void)parse_https_address(bytes);
  (void)leading_numbers(bytes);
  (void)parse_value_f32(bytes);
  return 0;
}
