// Maintenance windows on the clock, clock-change days included, and what
// automatic work may start for a host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/updates/update_windows.hpp"

namespace qor {
namespace {

// Days since 1970-01-01 of a civil date.
std::int64_t day_of(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
std::int64_t utc(int y, unsigned m, unsigned d, int hour, int minute) {
  return day_of(y, m, d) * 86'400'000 + (hour * 60 + minute) * 60'000LL;
}

TEST(MaintenanceWindows, OccurrencesInUtc) {
  const WindowZone zone = WindowZone::named("UTC");
  const MaintenanceWindow friday_night{{Weekday::Fri}, 1320, 120};  // 2026-01-02 is a Friday
  const struct {
    std::int64_t at;
    bool inside;
  } cases[] = {{utc(2026, 1, 2, 23, 0), true},  {utc(2026, 1, 3, 1, 59), true}, {utc(2026, 1, 3, 2, 0), false},
               {utc(2026, 1, 1, 23, 0), false}, {utc(2026, 1, 2, 22, 0), true}, {utc(2026, 1, 2, 21, 59), false}};
  for (const auto& c : cases) EXPECT_EQ(current_window(c.at, friday_night, zone).has_value(), c.inside) << c.at;
  EXPECT_EQ(next_window_start(utc(2026, 1, 3, 3, 0), friday_night, zone), utc(2026, 1, 9, 22, 0));

  const MaintenanceWindow whole_monday{{Weekday::Mon}, 600, 600};
  EXPECT_EQ(window_occurrence(day_of(2026, 1, 5), whole_monday, zone),
            (WindowOccurrence{utc(2026, 1, 5, 10, 0), utc(2026, 1, 6, 10, 0)}));
  const MaintenanceWindow nightly{{Weekday::Mon, Weekday::Tue, Weekday::Wed, Weekday::Thu, Weekday::Fri, Weekday::Sat,
                                   Weekday::Sun},
                                  120, 240};
  EXPECT_TRUE(current_window(utc(2026, 1, 7, 3, 0), nightly, zone));
  EXPECT_FALSE(current_window(utc(2026, 1, 7, 4, 0), nightly, zone));
  EXPECT_EQ(next_window_start(utc(2026, 1, 7, 4, 0), nightly, zone), utc(2026, 1, 8, 2, 0));
  EXPECT_FALSE(next_window_start(0, MaintenanceWindow{{}, 0, 10}, zone));
}

TEST(MaintenanceWindows, ClockChangeDays) {
  const WindowZone berlin = WindowZone::named("Europe/Berlin");
  // 2026-03-29: 02:00 to 03:00 does not exist; the opening moves past the gap.
  const MaintenanceWindow spring{{Weekday::Sun}, 150, 240};
  EXPECT_EQ(window_occurrence(day_of(2026, 3, 29), spring, berlin),
            (WindowOccurrence{utc(2026, 3, 29, 1, 0), utc(2026, 3, 29, 2, 0)}));
  // 2026-10-25: 02:00 to 03:00 comes twice; open at the first, close at the second.
  const MaintenanceWindow autumn{{Weekday::Sun}, 150, 165};
  EXPECT_EQ(window_occurrence(day_of(2026, 10, 25), autumn, berlin),
            (WindowOccurrence{utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 1, 45)}));
  // An ordinary winter day is one hour ahead of UTC.
  EXPECT_EQ(window_occurrence(day_of(2026, 1, 4), spring, berlin)->opening_ms, utc(2026, 1, 4, 1, 30));
  EXPECT_EQ(berlin.local_day(utc(2026, 1, 4, 23, 30)), day_of(2026, 1, 5));
}

TEST(MaintenanceWindows, DueChecks) {
  EffectiveUpdateSettings settings;
  HostUpdateState state;
  EXPECT_TRUE(check_due(settings, state, 0));  // never attempted
  state.attempted_at_ms = 1'000'000;
  state.checked_at_ms = 1'000'000;
  EXPECT_FALSE(check_due(settings, state, 1'000'000 + 24 * 3'600'000 - 60'000));
  EXPECT_TRUE(check_due(settings, state, 1'000'000 + 24 * 3'600'000));
  state.error = "connection refused";
  EXPECT_FALSE(check_due(settings, state, 1'000'000 + 59 * 60'000));
  EXPECT_TRUE(check_due(settings, state, 1'000'000 + 60 * 60'000));
  settings.mode = UpdateMode::Off;
  EXPECT_FALSE(check_due(settings, state, 1'000'000'000));
  EXPECT_EQ(format_secs_or_minutes(0), "0 s");
  EXPECT_EQ(format_secs_or_minutes(60), "1 min");
  EXPECT_EQ(format_secs_or_minutes(61), "61 s");
  EXPECT_EQ(format_secs_or_minutes(3600), "60 min");
}

TEST(AutomaticDecisions, Table) {
  const WindowZone zone = WindowZone::named("UTC");
  const std::int64_t inside = utc(2026, 1, 3, 3, 0);   // Saturday, window 02:00-04:00
  const std::int64_t outside = utc(2026, 1, 3, 5, 0);
  const auto settings = [](UpdateMode mode, RebootPolicy reboot) {
    EffectiveUpdateSettings s;
    s.mode = mode;
    s.reboot = reboot;
    s.window = MaintenanceWindow{{Weekday::Sat}, 120, 240};
    return s;
  };
  const auto checked = [](std::int64_t at, std::size_t packages, std::optional<std::uint32_t> security,
                          std::optional<PackageManager> manager, bool reboot) {
    HostUpdateState s;
    s.checked_at_ms = at;
    s.attempted_at_ms = at;
    s.manager = manager;
    s.security = security;
    s.reboot_required = reboot;
    for (std::size_t i = 0; i < packages; ++i) s.packages.push_back(PendingPackage{"p" + std::to_string(i), {}, "1", false, {}});
    return s;
  };
  const std::int64_t fresh = inside - 3'600'000;
  const std::int64_t stale = inside - 30 * 3'600'000LL;
  using M = UpdateMode;
  using R = RebootPolicy;
  const auto apt = PackageManager::Apt;
  struct Case {
    EffectiveUpdateSettings settings;
    HostUpdateState state;
    std::int64_t now;
    const char* notice;  // null: no notice
  };
  HostUpdateState tried = checked(fresh, 2, 0, apt, false);
  tried.auto_window_ms = utc(2026, 1, 3, 2, 0);
  HostUpdateState failed_run = tried;
  failed_run.last_run = HostUpdateRun{Uuid::v4(), FleetRunStatus::Failed, false, false, 1, "x", true};
  EffectiveUpdateSettings no_window = settings(M::All, R::Never);
  no_window.window.reset();
  const Case cases[] = {
      {settings(M::Off, R::Automatic), checked(fresh, 3, 0, apt, true), inside, "Updates are off for this host"},
      {settings(M::All, R::Never), HostUpdateState{}, inside, nullptr},  // never checked: nothing known
      {settings(M::All, R::Never), checked(fresh, 3, 0, apt, false), inside, "Starts in this maintenance window"},
      {settings(M::All, R::Never), checked(stale, 3, 0, apt, false), inside, "Checks before installing"},
      {settings(M::All, R::Never), checked(stale, 3, 0, apt, false), outside, "Install waits for the maintenance window"},
      {settings(M::All, R::Automatic), checked(fresh, 0, 0, apt, true), inside, "Starts in this maintenance window"},
      {settings(M::All, R::Automatic), checked(fresh, 0, 0, apt, true), outside, "Reboot waits for the maintenance window"},
      {settings(M::All, R::Never), checked(fresh, 0, 0, apt, true), inside, nullptr},
      {settings(M::Security, R::Automatic), checked(fresh, 2, std::nullopt, PackageManager::Pacman, true), inside,
       "pacman cannot tell security updates apart, so nothing installs automatically"},
      {settings(M::Security, R::Never), checked(fresh, 2, std::nullopt, apt, true), inside, nullptr},
      {settings(M::Security, R::Automatic), checked(fresh, 2, std::nullopt, apt, true), inside,
       "Starts in this maintenance window"},
      {no_window, checked(fresh, 1, 0, apt, false), inside, "Automatic installs need a maintenance window"},
      {settings(M::All, R::Never), tried, inside, "This window already had its run; the rest waits for the next one"},
      {settings(M::All, R::Never), failed_run, inside, "The last automatic run failed; it tries again in the next window"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto notice = install_policy_notice(c.settings, c.state, c.now, zone);
    if (c.notice) {
      EXPECT_EQ(notice, std::string(c.notice)) << "case " << i;
    } else {
      EXPECT_FALSE(notice) << "case " << i << ": " << notice.value_or("");
    }
  }
  // The reboot-only and install decisions carry the occurrence.
  const AutoDecision reboot = automatic_decision(settings(M::Security, R::Automatic),
                                                 checked(fresh, 2, std::nullopt, apt, true), inside, zone);
  ASSERT_TRUE(std::holds_alternative<AutoRebootOnly>(reboot));
  EXPECT_EQ(std::get<AutoRebootOnly>(reboot).window.opening_ms, utc(2026, 1, 3, 2, 0));
  const AutoDecision install = automatic_decision(settings(M::Security, R::Automatic), checked(fresh, 2, 1, apt, false),
                                                  inside, zone);
  ASSERT_TRUE(std::holds_alternative<AutoInstall>(install));
  EXPECT_EQ(std::get<AutoInstall>(install).scope, UpdateScope::Security);
  EXPECT_TRUE(std::get<AutoInstall>(install).reboot_allowed);
  const AutoDecision later = automatic_decision(settings(M::All, R::Never), checked(stale, 3, 0, apt, false), outside, zone);
  ASSERT_TRUE(std::holds_alternative<AutoWait>(later));
  EXPECT_EQ(std::get<AutoWait>(later).next_opening_ms, utc(2026, 1, 10, 2, 0));
}

}  // namespace
}  // namespace qor
