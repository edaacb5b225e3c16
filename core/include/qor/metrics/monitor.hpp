#pragma once

// The monitor of one host: it keeps a probe running on the host over the
// shared connection pool, takes one block of readings per interval (or as
// the Windows probe delivers them), measures the latency, and hands every
// sample to the hub. It never asks the user anything: a host key to
// confirm, or a password, passphrase or second factor to type, makes it
// report a fixed text and wait until a terminal to the host is open, whose
// pooled connection it then uses.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "qor/base/core_error.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/probes/probe_text.hpp"
#include "qor/probes/windows_probe.hpp"

namespace qor {

class RunningProbe;

inline constexpr std::chrono::seconds kProbeStartLimit{30};
inline constexpr std::chrono::seconds kPosixBlockLimit{20};
inline constexpr std::chrono::seconds kFirstBackoff{10};
inline constexpr std::chrono::seconds kMaxBackoff{600};

inline constexpr std::string_view kNeedsHostKeyText = "open a terminal to this host once to confirm its host key";
inline constexpr std::string_view kNeedsLoginText =
    "metrics start when a terminal to this host is open (it needs a password, passphrase or second factor)";

struct MonitorState {
  MonitorArgs args;
  std::unique_ptr<RunningProbe> probe;
  bool is_windows = false;
  std::uint32_t pace_secs = 0;
  std::optional<std::string> os;
  std::optional<std::string> os_version;
  std::optional<std::string> needs_terminal;
  std::chrono::seconds backoff = kFirstBackoff;
  std::optional<MonoTime> retry_at;
  PosixCounters posix_counters;
  WindowsCounters windows_counters;

  explicit MonitorState(MonitorArgs a);
  ~MonitorState();
  MonitorState(MonitorState&&) noexcept;
};

// The probe error text for a failed start or read, with the waiting text,
// the back-off and the next attempt updated.
std::string monitor_connect_error_text(MonitorState& state, const CoreError& error, MonoTime now);

asio::awaitable<void> metrics_loop(std::shared_ptr<MetricsHub> hub, MonitorArgs args);

}  // namespace qor
