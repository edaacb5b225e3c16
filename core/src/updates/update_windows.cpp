#include "qor/updates/update_windows.hpp"

#include <unicode/basictz.h>
#include <unicode/timezone.h>

#include <algorithm>

namespace qor {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kGapMinutes = 360;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 1970-01-01 was a Thursday; Monday is 0.
Weekday weekday_of(std::int64_t day) {
  return static_cast<Weekday>(((day % 7) + 7 + 3) % 7);
}

std::int64_t interval_ms(const EffectiveUpdateSettings& effective) {
  return static_cast<std::int64_t>(std::max<std::uint32_t>(effective.check_interval_hours, 1)) * kHourMs;
}

}  // namespace

struct WindowZone::Impl {
  std::unique_ptr<icu::TimeZone> zone;

  std::int64_t offset_at_utc(std::int64_t utc_ms) const {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t raw = 0, dst = 0;
    zone->getOffset(static_cast<UDate>(utc_ms), false, raw, dst, status);
    return U_SUCCESS(status) ? std::int64_t{raw} + dst : 0;
  }
};

WindowZone::WindowZone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowZone::~WindowZone() = default;
WindowZone::WindowZone(WindowZone&&) noexcept = default;
WindowZone& WindowZone::operator=(WindowZone&&) noexcept = default;

WindowZone WindowZone::local() {
  auto impl = std::make_unique<Impl>();
  impl->zone.reset(icu::TimeZone::detectHostTimeZone());
  return WindowZone(std::move(impl));
}

WindowZone WindowZone::named(const std::string& id) {
  auto impl = std::make_unique<Impl>();
  impl->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
  return WindowZone(std::move(impl));
}

std::int64_t WindowZone::local_day(std::int64_t utc_ms) const {
  return floor_div(utc_ms + impl_->offset_at_utc(utc_ms), kDayMs);
}

std::int64_t WindowZone::to_utc(std::int64_t day, std::uint32_t minute, bool later) const {
  const std::int64_t wall = day * kDayMs + std::int64_t{minute} * kMinuteMs;
  const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(impl_->zone.get());
  for (int step = 0; step <= kGapMinutes; ++step) {
    const std::int64_t local = wall + step * kMinuteMs;
    std::int64_t offset = impl_->offset_at_utc(local);
    if (basic) {
      UErrorCode status = U_ZERO_ERROR;
      std::int32_t raw = 0, dst = 0;
      basic->getOffsetFromLocal(static_cast<UDate>(local), UCAL_TZ_LOCAL_FORMER,
                                later ? UCAL_TZ_LOCAL_LATTER : UCAL_TZ_LOCAL_FORMER, raw, dst, status);
      if (U_SUCCESS(status)) offset = std::int64_t{raw} + dst;
    }
    const std::int64_t utc = local - offset;
    // A skipped local time reads back as another wall time.
    if (utc + impl_->offset_at_utc(utc) == local) return utc;
  }
  return wall;
}

std::optional<WindowOccurrence> window_occurrence(std::int64_t day, const MaintenanceWindow& window,
                                                  const WindowZone& zone) {
  if (std::find(window.days.begin(), window.days.end(), weekday_of(day)) == window.days.end()) return std::nullopt;
  std::uint32_t length = (window.end_minute + 1440 - window.start_minute) % 1440;
  if (length == 0) length = 1440;
  const std::uint32_t end = window.start_minute + length;
  return WindowOccurrence{zone.to_utc(day, window.start_minute, false), zone.to_utc(day + end / 1440, end % 1440, true)};
}

std::optional<WindowOccurrence> current_window(std::int64_t now_ms, const MaintenanceWindow& window,
                                               const WindowZone& zone) {
  const std::int64_t today = zone.local_day(now_ms);
  for (std::int64_t day : {today - 1, today}) {
    auto occurrence = window_occurrence(day, window, zone);
    if (occurrence && occurrence->opening_ms <= now_ms && now_ms < occurrence->closing_ms) return occurrence;
  }
  return std::nullopt;
}

std::optional<std::int64_t> next_window_start(std::int64_t now_ms, const MaintenanceWindow& window,
                                              const WindowZone& zone) {
  const std::int64_t today = zone.local_day(now_ms);
  for (std::int64_t day = today; day <= today + 8; ++day) {
    auto occurrence = window_occurrence(day, window, zone);
    if (occurrence && occurrence->opening_ms > now_ms) return occurrence->opening_ms;
  }
  return std::nullopt;
}

std::optional<std::int64_t> check_due_at(const EffectiveUpdateSettings& effective, const HostUpdateState& state) {
  if (effective.mode == UpdateMode::Off) return std::nullopt;
  if (!state.attempted_at_ms) return 0;
  return *state.attempted_at_ms + (state.error ? kHourMs : interval_ms(effective));
}

bool check_due(const EffectiveUpdateSettings& effective, const HostUpdateState& state, std::int64_t now_ms) {
  auto due = check_due_at(effective, state);
  return due && *due <= now_ms;
}

AutoDecision automatic_decision(const EffectiveUpdateSettings& effective, const HostUpdateState& state,
                                std::int64_t now_ms, const WindowZone& zone) {
  const bool reboot_allowed = effective.reboot == RebootPolicy::Automatic;
  if (effective.mode == UpdateMode::Off) return AutoWait{};
  if (effective.mode == UpdateMode::Notify && !reboot_allowed) return AutoWait{};
  const UpdateScope scope = effective.mode == UpdateMode::Security ? UpdateScope::Security : UpdateScope::All;
  const bool fresh = state.checked_at_ms && !state.error && now_ms - *state.checked_at_ms < interval_ms(effective);

  bool install = false;
  if (effective.mode == UpdateMode::All) {
    install = !state.packages.empty();
  } else if (effective.mode == UpdateMode::Security) {
    if (state.security) {
      install = *state.security > 0;
    } else if (state.checked_at_ms && (!state.manager || !manager_knows_security(*state.manager))) {
      return AutoWait{WaitReason::CannotTellSecurity, std::nullopt};
    }
  }
  const bool work = install || (reboot_allowed && state.reboot_required);
  if (!work) return AutoWait{};
  if (!effective.window || effective.window->days.empty()) return AutoWait{WaitReason::NoWindow, std::nullopt};
  auto occurrence = current_window(now_ms, *effective.window, zone);
  if (!occurrence) return AutoWait{WaitReason::OutsideWindow, next_window_start(now_ms, *effective.window, zone)};
  if (state.auto_window_ms == occurrence->opening_ms) {
    return AutoWait{WaitReason::AlreadyTried, next_window_start(now_ms, *effective.window, zone)};
  }
  if (!fresh) return AutoWait{WaitReason::NeedsFreshCheck, std::nullopt};
  if (install) return AutoInstall{scope, reboot_allowed, *occurrence};
  return AutoRebootOnly{*occurrence};
}

std::optional<std::string> install_policy_notice(const EffectiveUpdateSettings& effective,
                                                 const HostUpdateState& state, std::int64_t now_ms,
                                                 const WindowZone& zone) {
  if (effective.mode == UpdateMode::Off) return "Updates are off for this host";
  const AutoDecision decision = automatic_decision(effective, state, now_ms, zone);
  const auto* wait = std::get_if<AutoWait>(&decision);
  if (!wait) return "Starts in this maintenance window";
  switch (wait->reason) {
    case WaitReason::NothingToDo: return std::nullopt;
    case WaitReason::NoWindow: return "Automatic installs need a maintenance window";
    case WaitReason::OutsideWindow:
      if (effective.mode == UpdateMode::Notify || state.packages.empty()) return "Reboot waits for the maintenance window";
      return "Install waits for the maintenance window";
    case WaitReason::CannotTellSecurity:
      return std::string(manager_sentence_name(state.manager)) +
             " cannot tell security updates apart, so nothing installs automatically";
    case WaitReason::AlreadyTried: {
      const auto& run = state.last_run;
      const bool failed = run && run->automatic &&
                          (run->status == FleetRunStatus::Failed || run->status == FleetRunStatus::Stopped ||
                           run->status == FleetRunStatus::Cancelled || run->status == FleetRunStatus::Interrupted);
      if (failed) return "The last automatic run failed; it tries again in the next window";
      return "This window already had its run; the rest waits for the next one";
    }
    case WaitReason::NeedsFreshCheck: return "Checks before installing";
  }
  return std::nullopt;
}

std::string format_secs_or_minutes(std::uint64_t seconds) {
  if (seconds < 60 || seconds % 60 != 0) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min";
}

}  // namespace qor
