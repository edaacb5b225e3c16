#pragma once

// Maintenance windows in local time, and what automatic work may do for a
// host now. Occurrences open on the listed local dates at the start minute
// and last up to a day; a local time the clocks skip opens at the first
// minute after the gap, one they pass twice opens at the earlier instant
// and closes at the later one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qor/updates/update_settings.hpp"

namespace qor {

// The local time zone the rules read: this computer's, or a named one (the
// tests' clock-change days).
class WindowZone {
 public:
  static WindowZone local();
  static WindowZone named(const std::string& id);
  ~WindowZone();
  WindowZone(WindowZone&&) noexcept;
  WindowZone& operator=(WindowZone&&) noexcept;

  // Days since 1970-01-01 of the instant's local date.
  std::int64_t local_day(std::int64_t utc_ms) const;
  // The instant of a local day and minute; `later` picks the second of a
  // time that occurs twice.
  std::int64_t to_utc(std::int64_t day, std::uint32_t minute, bool later) const;

 private:
  struct Impl;
  explicit WindowZone(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct WindowOccurrence {
  std::int64_t opening_ms = 0;
  std::int64_t closing_ms = 0;
  friend bool operator==(const WindowOccurrence&, const WindowOccurrence&) = default;
};

std::optional<WindowOccurrence> window_occurrence(std::int64_t day, const MaintenanceWindow& window,
                                                  const WindowZone& zone);
std::optional<WindowOccurrence> current_window(std::int64_t now_ms, const MaintenanceWindow& window,
                                               const WindowZone& zone);
std::optional<std::int64_t> next_window_start(std::int64_t now_ms, const MaintenanceWindow& window,
                                              const WindowZone& zone);

// The time of the host's next automatic check; none when its mode is off.
std::optional<std::int64_t> check_due_at(const EffectiveUpdateSettings& effective, const HostUpdateState& state);
bool check_due(const EffectiveUpdateSettings& effective, const HostUpdateState& state, std::int64_t now_ms);


struct AutoInstall {
  UpdateScope scope = UpdateScope::All;
  bool reboot_allowed = false;
  WindowOccurrence window;
};
struct AutoRebootOnly {
  WindowOccurrence window;
};
enum class WaitReason : std::uint8_t {
  NothingToDo,
  NoWindow,
  OutsideWindow,
  CannotTellSecurity,
  AlreadyTried,
  NeedsFreshCheck
};
struct AutoWait {
  WaitReason reason = WaitReason::NothingToDo;
  std::optional<std::int64_t> next_opening_ms;
};
using AutoDecision = std::variant<AutoInstall, AutoRebootOnly, AutoWait>;

AutoDecision automatic_decision(const EffectiveUpdateSettings& effective, const HostUpdateState& state,
                                std::int64_t now_ms, const WindowZone& zone);

// The sentence the overview shows for a host with an admin account.
std::optional<std::string> install_policy_notice(const EffectiveUpdateSettings& effective,
                                                 const HostUpdateState& state, std::int64_t now_ms,
                                                 const WindowZone& zone);

// 90 seconds read "90 s", 120 seconds "2 min".
std::string format_secs_or_minutes(std::uint64_t seconds);

}  // namespace qor
