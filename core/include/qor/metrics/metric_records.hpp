#pragma once

// The records that carry host metrics to the interface: one reading of a
// host (`MetricsSample`), the compact history point made from it, the
// per-host item of `getMetrics` and the alert raised when a check changes
// level; and `Thresholds`, the levels a dashboard tile sets for its hosts.
// Metrics are only written, never read back; thresholds travel both ways.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <array>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

enum class SampleStatus : std::uint8_t { Unknown, Up, Down };
constexpr auto json_enum_names(SampleStatus) { return std::array<std::string_view, 3>{"unknown", "up", "down"}; }

enum class AlertLevel : std::uint8_t { Ok, Warning, Critical };
constexpr auto json_enum_names(AlertLevel) { return std::array<std::string_view, 3>{"ok", "warning", "critical"}; }

struct DiskUsage {
  std::string mount;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  friend bool operator==(const DiskUsage&, const DiskUsage&) = default;
  static constexpr auto json_fields() {
    return json::record("DiskUsage", json::field("mount", &DiskUsage::mount),
                        json::field("totalBytes", &DiskUsage::total_bytes),
                        json::field("usedBytes", &DiskUsage::used_bytes));
  }
};

struct FailedServices {
  std::optional<std::string> manager;
  std::uint32_t count = 0;
  std::vector<std::string> units;
  std::optional<std::string> error;
  friend bool operator==(const FailedServices&, const FailedServices&) = default;
  static constexpr auto json_fields() {
    using F = FailedServices;
    return json::record("FailedServices", json::field("manager", &F::manager), json::field("count", &F::count),
                        json::field("units", &F::units), json::field("error", &F::error));
  }
};

// What a probe block gives, before the monitor adds status and latency.
struct ProbeReading {
  std::optional<std::uint64_t> uptime_secs;
  std::optional<float> cpu_percent;
  std::optional<std::vector<float>> load;
  std::optional<std::uint64_t> mem_total;
  std::optional<std::uint64_t> mem_used;
  std::optional<std::uint64_t> swap_total;
  std::optional<std::uint64_t> swap_used;
  std::optional<std::uint64_t> net_rx_bps;
  std::optional<std::uint64_t> net_tx_bps;
  std::vector<DiskUsage> disks;
  std::optional<FailedServices> failed_services;
};

// A reading's figures that cannot be true (used above total for memory,
// swap or a disk) are taken out of it: a host's output is not trusted to
// make sense. What was taken out, as "memory used above total" and so on;
// none when every figure holds.
std::optional<std::string> drop_impossible_figures(ProbeReading& reading);

struct MetricsSample {
  Uuid host_id;
  std::int64_t at_ms = 0;
  SampleStatus status = SampleStatus::Unknown;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::string> os;
  std::optional<std::uint64_t> uptime_secs;
  std::optional<float> cpu_percent;
  std::optional<std::vector<float>> load;
  std::optional<std::uint64_t> mem_total;
  std::optional<std::uint64_t> mem_used;
  std::optional<std::uint64_t> swap_total;
  std::optional<std::uint64_t> swap_used;
  std::vector<DiskUsage> disks;
  std::optional<std::uint64_t> net_rx_bps;
  std::optional<std::uint64_t> net_tx_bps;
  std::optional<std::string> probe_error;
  std::optional<FailedServices> failed_services;
  std::optional<std::string> os_version;

  void take_reading(ProbeReading reading);

  static constexpr auto json_fields() {
    using S = MetricsSample;
    return json::record(
        "MetricsSample", json::field("hostId", &S::host_id), json::field("atMs", &S::at_ms),
        json::field("status", &S::status), json::field("latencyMs", &S::latency_ms), json::field("os", &S::os),
        json::field("uptimeSecs", &S::uptime_secs), json::field("cpuPercent", &S::cpu_percent),
        json::field("load", &S::load), json::field("memTotal", &S::mem_total), json::field("memUsed", &S::mem_used),
        json::field("swapTotal", &S::swap_total), json::field("swapUsed", &S::swap_used),
        json::field("disks", &S::disks), json::field("netRxBps", &S::net_rx_bps),
        json::field("netTxBps", &S::net_tx_bps), json::field("probeError", &S::probe_error),
        json::field("failedServices", &S::failed_services), json::field("osVersion", &S::os_version));
  }
};

struct HistoryPoint {
  std::int64_t at_ms = 0;
  bool up = false;
  std::optional<std::uint32_t> latency_ms;
  std::optional<float> cpu_percent;
  std::optional<float> mem_percent;
  std::optional<std::uint64_t> net_rx_bps;
  std::optional<std::uint64_t> net_tx_bps;

  static HistoryPoint of(const MetricsSample& sample);

  static constexpr auto json_fields() {
    using P = HistoryPoint;
    return json::record("HistoryPoint", json::field("atMs", &P::at_ms), json::field("up", &P::up),
                        json::field("latencyMs", &P::latency_ms), json::field("cpuPercent", &P::cpu_percent),
                        json::field("memPercent", &P::mem_percent), json::field("netRxBps", &P::net_rx_bps),
                        json::field("netTxBps", &P::net_tx_bps));
  }
};

// Memory in use as a percentage, in 32-bit floats; none without both
// figures or with a total of 0.
std::optional<float> memory_percent(const std::optional<std::uint64_t>& used, const std::optional<std::uint64_t>& total);

struct HostMetrics {
  Uuid host_id;
  std::optional<MetricsSample> latest;
  std::vector<HistoryPoint> history;
  std::uint32_t interval_secs = 0;
  static constexpr auto json_fields() {
    using H = HostMetrics;
    return json::record("HostMetrics", json::field("hostId", &H::host_id), json::field("latest", &H::latest),
                        json::field("history", &H::history), json::field("intervalSecs", &H::interval_secs));
  }
};

struct MetricsUpdate {
  MetricsSample sample;
  HistoryPoint point;
  static constexpr auto json_fields() {
    return json::record("MetricsUpdate", json::field("sample", &MetricsUpdate::sample),
                        json::field("point", &MetricsUpdate::point));
  }
};

struct MetricAlert {
  Uuid host_id;
  std::string host_name;
  std::string metric;
  AlertLevel level = AlertLevel::Ok;
  std::string message;
  bool notify = false;
  std::int64_t at_ms = 0;
  static constexpr auto json_fields() {
    using A = MetricAlert;
    return json::record("MetricAlert", json::field("hostId", &A::host_id), json::field("hostName", &A::host_name),
                        json::field("metric", &A::metric), json::field("level", &A::level),
                        json::field("message", &A::message), json::field("notify", &A::notify),
                        json::field("atMs", &A::at_ms));
  }
};

// The levels of one dashboard tile. A missing key takes its default, an
// explicit null switches that level off (and is written back as null).
struct Thresholds {
  std::optional<float> cpu_warn = 80.0F;
  std::optional<float> cpu_crit = 95.0F;
  std::optional<float> mem_warn = 85.0F;
  std::optional<float> mem_crit = 95.0F;
  std::optional<float> disk_warn = 80.0F;
  std::optional<float> disk_crit = 90.0F;
  std::optional<std::uint32_t> latency_warn_ms = 250;
  std::optional<std::uint32_t> latency_crit_ms = 1000;
  bool notify = true;
  std::optional<std::uint32_t> failed_services_warn = 1;
  std::optional<std::uint32_t> failed_services_crit;
  std::optional<std::uint32_t> cert_warn_days = 21;
  std::optional<std::uint32_t> cert_crit_days = 7;
  bool reboot_warn = true;
  std::optional<std::uint32_t> security_updates_warn = 1;

  friend bool operator==(const Thresholds&, const Thresholds&) = default;

  static constexpr auto json_fields() {
    using T = Thresholds;
    constexpr auto d = json::defaulted;
    return json::record(
        "Thresholds", json::field("cpuWarn", &T::cpu_warn, d), json::field("cpuCrit", &T::cpu_crit, d),
        json::field("memWarn", &T::mem_warn, d), json::field("memCrit", &T::mem_crit, d),
        json::field("diskWarn", &T::disk_warn, d), json::field("diskCrit", &T::disk_crit, d),
        json::field("latencyWarnMs", &T::latency_warn_ms, d), json::field("latencyCritMs", &T::latency_crit_ms, d),
        json::field("notify", &T::notify, d), json::field("failedServicesWarn", &T::failed_services_warn, d),
        json::field("failedServicesCrit", &T::failed_services_crit, d),
        json::field("certWarnDays", &T::cert_warn_days, d), json::field("certCritDays", &T::cert_crit_days, d),
        json::field("rebootWarn", &T::reboot_warn, d),
        json::field("securityUpdatesWarn", &T::security_updates_warn, d));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::DiskUsage>;
extern template struct qor::json::Codec<qor::FailedServices>;
extern template struct qor::json::Codec<qor::MetricsSample>;
extern template struct qor::json::Codec<qor::HistoryPoint>;
extern template struct qor::json::Codec<qor::HostMetrics>;
extern template struct qor::json::Codec<qor::MetricsUpdate>;
extern template struct qor::json::Codec<qor::MetricAlert>;
extern template struct qor::json::Codec<qor::Thresholds>;
extern template struct qor::json::Codec<std::vector<qor::HostMetrics>>;
