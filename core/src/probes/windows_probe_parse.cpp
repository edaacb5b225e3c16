#include <algorithm>
#include <array>
#include <limits>

#include "qor/base/text.hpp"
#include "qor/probes/windows_probe.hpp"

namespace qor {
namespace {

std::uint64_t win_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t win_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::optional<float> busy_share(std::uint64_t idle_delta, std::uint64_t total_delta) {
  const double share = 100.0 * (1.0 - static_cast<double>(idle_delta) / static_cast<double>(total_delta));
  return static_cast<float>(std::clamp(share, 0.0, 100.0));
}

// A new pair of counters against the previous one: the share when both grew
// and the base moved; absent when the base stood still; unchanged when a
// counter went back (a reset). The new pair becomes the base in every case.
void cpu_from(bool& seen, std::uint64_t& old_idle, std::uint64_t& old_base, std::uint64_t idle, std::uint64_t base,
              std::optional<float>& out) {
  if (seen && idle >= old_idle && base >= old_base) {
    out = base == old_base ? std::nullopt : busy_share(idle - old_idle, base - old_base);
  }
  seen = true;
  old_idle = idle;
  old_base = base;
}

std::optional<std::uint32_t> parse_u32(std::string_view word) {
  auto value = parse_unsigned_word(word);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<FailedServiceLine> parse_failed_service_line(std::string_view rest) {
  const auto first = rest.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  FailedServiceLine line;
  line.service_name = std::string(trim_white_space(rest.substr(0, first)));
  if (line.service_name.empty()) return std::nullopt;
  const std::string_view after_name = rest.substr(first + 1);
  const auto second = after_name.find(' ');
  if (second == std::string_view::npos) return std::nullopt;
  auto code = parse_u32(trim_white_space(after_name.substr(0, second)));
  if (!code) return std::nullopt;
  line.exit_code = *code;
  const std::string_view after_code = after_name.substr(second + 1);
  const auto third = after_code.find(' ');
  const std::string_view flag = trim_white_space(after_code.substr(0, third));
  line.triggered = flag == "1";
  if (third != std::string_view::npos) line.display_name = std::string(trim_white_space(after_code.substr(third + 1)));
  return line;
}

bool counts_as_failed_service(const FailedServiceLine& line) {
  if (line.exit_code == 0 || line.exit_code == 1077 || line.triggered) return false;
  static constexpr std::array<std::string_view, 7> kQuiet = {"sppsvc",     "gupdate",      "wbiosrvc",      "mapsbroker",
                                                             "edgeupdate", "tzautoupdate", "remoteregistry"};
  for (std::string_view name : kQuiet) {
    if (eq_ignore_ascii_case(line.service_name, name)) return false;
  }
  return line.service_name.rfind("GoogleUpdater", 0) != 0;
}

std::string services_unreadable_text(std::string_view reason) {
  const std::string_view trimmed = trim_white_space(reason);
  if (trimmed == "scm") {
    return "standard accounts can't read Windows services over SSH; monitor with an administrator account to see "
           "failed services";
  }
  if (trimmed == "wmi") {
    return "this account may not query Windows services through WMI over SSH; monitor with an administrator account "
           "to see failed services";
  }
  return "Windows services could not be read (" + std::string(trimmed) + ")";
}

ProbeReading parse_windows_probe(WindowsCounters& counters, std::span<const std::string> lines, MonoTime now) {
  ProbeReading r;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool net_seen = false;
  for (const std::string& text : lines) {
    const auto [tag, rest] = split_tag(text);
    if (tag == "up") {
      const auto n = leading_numbers(rest);
      r.uptime_secs = n.empty() ? std::nullopt : std::optional<std::uint64_t>(n[0]);
    } else if (tag == "ct") {
      const auto n = leading_numbers(rest);
      if (n.size() < 3) continue;
      cpu_from(counters.ct_seen, counters.ct_idle, counters.ct_total, n[0], win_add(n[1], n[2]), r.cpu_percent);
    } else if (tag == "cpu") {
      const auto n = leading_numbers(rest);
      if (n.size() < 2) continue;
      cpu_from(counters.cpu_seen, counters.cpu_idle, counters.cpu_stamp, n[0], n[1], r.cpu_percent);
    } else if (tag == "mx" || tag == "mem") {
      const auto n = leading_numbers(rest);
      if (n.size() < 4) continue;
      const std::uint64_t unit = tag == "mem" ? 1024 : 1;
      auto scaled = [unit](std::uint64_t v) {
        return v > std::numeric_limits<std::uint64_t>::max() / unit ? std::numeric_limits<std::uint64_t>::max() : v * unit;
      };
      r.mem_total = scaled(n[0]);
      r.mem_used = scaled(win_sub(n[0], n[1]));
      r.swap_total = scaled(n[2]);
      r.swap_used = scaled(win_sub(n[2], n[3]));
    } else if (tag == "dk") {
      const auto words = split_words(rest);
      if (words.size() < 3) continue;
      auto total = parse_unsigned_word(words[1]);
      auto free = parse_unsigned_word(words[2]);
      if (!total || !free || *total == 0) continue;
      r.disks.push_back(DiskUsage{std::string(words[0]), *total, win_sub(*total, *free)});
    } else if (tag == "nw") {
      const auto n = leading_numbers(rest);
      if (n.size() < 2) continue;
      rx = win_add(rx, n[0]);
      tx = win_add(tx, n[1]);
      net_seen = true;
    } else if (tag == "sv") {
      FailedServices services;
      const std::string_view manager = trim_white_space(rest);
      if (!manager.empty() && manager != "none") services.manager = std::string(manager);
      r.failed_services = std::move(services);
    } else if (tag == "sn") {
      if (r.failed_services) r.failed_services->error = services_unreadable_text(rest);
    } else if (tag == "sf") {
      if (!r.failed_services || !r.failed_services->manager) continue;
      auto line = parse_failed_service_line(rest);
      if (!line || !counts_as_failed_service(*line)) continue;
      FailedServices& services = *r.failed_services;
      if (services.count < std::numeric_limits<std::uint32_t>::max()) ++services.count;
      if (services.units.size() < 10) services.units.push_back(displayable_text(line->service_name, kProbeNameMaxChars));
    } else if (tag == "se") {
      if (r.failed_services) r.failed_services->error = displayable_text(trim_white_space(rest), kProbeNameMaxChars);
    }
  }
  auto fill = [](const DiskUsage& d) { return static_cast<double>(d.used_bytes) / static_cast<double>(d.total_bytes); };
  std::stable_sort(r.disks.begin(), r.disks.end(), [&](const DiskUsage& a, const DiskUsage& b) { return fill(a) > fill(b); });
  if (net_seen) {
    if (counters.net_at && now > *counters.net_at) {
      const double seconds = std::chrono::duration<double>(now - *counters.net_at).count();
      if (seconds > 0.5 && rx >= counters.net_rx && tx >= counters.net_tx) {
        r.net_rx_bps = rate_per_second(counters.net_rx, rx, seconds);
        r.net_tx_bps = rate_per_second(counters.net_tx, tx, seconds);
      }
    }
    counters.net_rx = rx;
    counters.net_tx = tx;
    counters.net_at = now;
  }
  return r;
}

}  // namespace qor
