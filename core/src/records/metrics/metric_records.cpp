#include "qor/metrics/metric_records.hpp"

#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"

namespace qor {

std::optional<std::string> drop_impossible_figures(ProbeReading& reading) {
  std::string dropped;
  auto note = [&dropped](std::string text) {
    if (!dropped.empty()) dropped += "; ";
    dropped += text;
  };
  if (reading.mem_used && reading.mem_total && *reading.mem_used > *reading.mem_total) {
    reading.mem_used.reset();
    reading.mem_total.reset();
    note("memory used above total");
  }
  if (reading.swap_used && reading.swap_total && *reading.swap_used > *reading.swap_total) {
    reading.swap_used.reset();
    reading.swap_total.reset();
    note("swap used above total");
  }
  std::erase_if(reading.disks, [&](const DiskUsage& disk) {
    if (disk.used_bytes <= disk.total_bytes) return false;
    note("disk " + disk.mount + " used above its size");
    return true;
  });
  if (dropped.empty()) return std::nullopt;
  return dropped;
}

void MetricsSample::take_reading(ProbeReading reading) {
  if (auto dropped = drop_impossible_figures(reading)) probe_error = "invalid data: " + *dropped;
  uptime_secs = reading.uptime_secs;
  cpu_percent = reading.cpu_percent;
  load = std::move(reading.load);
  mem_total = reading.mem_total;
  mem_used = reading.mem_used;
  swap_total = reading.swap_total;
  swap_used = reading.swap_used;
  net_rx_bps = reading.net_rx_bps;
  net_tx_bps = reading.net_tx_bps;
  disks = std::move(reading.disks);
  failed_services = std::move(reading.failed_services);
}

std::optional<float> memory_percent(const std::optional<std::uint64_t>& used,
                                    const std::optional<std::uint64_t>& total) {
  if (!used || !total || *total == 0 || *used > *total) return std::nullopt;
  return static_cast<float>(*used) * 100.0F / static_cast<float>(*total);
}

HistoryPoint HistoryPoint::of(const MetricsSample& sample) {
  HistoryPoint point;
  point.at_ms = sample.at_ms;
  point.up = sample.status == SampleStatus::Up;
  point.latency_ms = sample.latency_ms;
  point.cpu_percent = sample.cpu_percent;
  point.mem_percent = memory_percent(sample.mem_used, sample.mem_total);
  point.net_rx_bps = sample.net_rx_bps;
  point.net_tx_bps = sample.net_tx_bps;
  return point;
}

}  // namespace qor

template struct qor::json::Codec<qor::DiskUsage>;
template struct qor::json::Codec<qor::FailedServices>;
template struct qor::json::Codec<qor::MetricsSample>;
template struct qor::json::Codec<qor::HistoryPoint>;
template struct qor::json::Codec<qor::HostMetrics>;
template struct qor::json::Codec<qor::MetricsUpdate>;
template struct qor::json::Codec<qor::MetricAlert>;
template struct qor::json::Codec<qor::Thresholds>;
template struct qor::json::Codec<std::vector<qor::HostMetrics>>;
