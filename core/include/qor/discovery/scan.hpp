#pragma once

// The scan: one probe per address and port of a plan, paced and bounded,
// with progress in batches, a cancel, and the engine's registry that lets
// one scan run at a time and keeps the results of the last few.

#include <asio/awaitable.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/discovery/probe.hpp"
#include "qor/discovery/target_plan.hpp"
#include "qor/runtime/notify.hpp"

namespace qor {

inline constexpr std::size_t kProbesPerAddress = 4;
inline constexpr std::size_t kKeptScans = 4;

// Set by a cancel; the scan wakes on the notify and stops its probes.
struct ScanSignal {
  std::atomic<bool> cancelled{false};
  Notify wake;
};

struct ScanOutcome {
  std::vector<ProbeResult> results;  // by address (IPv4 first), then port
  std::uint32_t probed = 0;
  bool cancelled = false;
};

// Takes `probed` so far and the results found since the previous call.
using ScanProgress = std::function<void(std::uint32_t probed, std::vector<ProbeResult> batch)>;

asio::awaitable<ScanOutcome> run_scan(TargetPlan plan, ProbeContext context, std::shared_ptr<ScanSignal> signal,
                                      ScanProgress progress);

class DiscoveryRegistry {
 public:
  // Takes the running slot for `scan_id`; false when any scan holds it.
  bool take_slot(const Uuid& scan_id, std::shared_ptr<ScanSignal> signal);
  // Frees the slot when `scan_id` holds it.
  void release_slot(const Uuid& scan_id);
  // Signals the running scan when it is `scan_id`; any other id is ignored.
  void cancel(const Uuid& scan_id);
  // Keeps a scan's results, replacing those kept under the same id; the
  // oldest go beyond the last few.
  void keep(const Uuid& scan_id, std::vector<ProbeResult> results);
  std::optional<std::vector<ProbeResult>> kept(const Uuid& scan_id) const;

 private:
  struct KeptScan {
    Uuid scan_id;
    std::vector<ProbeResult> results;
  };
  mutable std::mutex mutex_;
  std::optional<Uuid> running_;
  std::shared_ptr<ScanSignal> signal_;
  std::deque<KeptScan> kept_;
};

// Holds the running slot for one call, on every way out of it.
class RunningScanGuard {
 public:
  RunningScanGuard(DiscoveryRegistry& registry, Uuid scan_id) : registry_(registry), scan_id_(scan_id) {}
  ~RunningScanGuard() { registry_.release_slot(scan_id_); }
  RunningScanGuard(const RunningScanGuard&) = delete;
  RunningScanGuard& operator=(const RunningScanGuard&) = delete;

 private:
  DiscoveryRegistry& registry_;
  Uuid scan_id_;
};

// "a b c" of a text's words, cut to 80 characters with an ellipsis.
std::string normalize_discovery_text(std::string_view text);
// Runs of three or more as "first-last": 22, 80, 81, 443-445.
std::string compact_port_list(const std::vector<std::uint16_t>& ports);

}  // namespace qor
