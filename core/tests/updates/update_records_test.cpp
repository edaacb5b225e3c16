// The update records' stored form, the changes a check makes to a state,
// and the settings' resolution, checks and window texts, on records built
// in memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/updates/update_overview.hpp"
#include "qor/updates/update_settings.hpp"

namespace qor {
namespace {

TEST(UpdateState, EmptyStateWritesEveryKeyAndReadsBackFromNothing) {
  EXPECT_EQ(json::to_json(HostUpdateState{}),
            R"({"manager":null,"os":null,"kernel":null,"checkedAtMs":null,"attemptedAtMs":null,"error":null,)"
            R"("packages":[],"security":null,"rebootRequired":false,"baseUpdate":null,"lastRun":null,)"
            R"("autoWindowMs":null})");
  auto empty = json::from_text<HostUpdateState>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, HostUpdateState{});
  auto unknown = json::from_text<HostUpdateState>(R"({"security":0,"futureKey":[1,{"x":2}]})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->security, 0u);  // zero is a count, not "no count"
  auto null_count = json::from_text<HostUpdateState>(R"({"security":null})");
  ASSERT_TRUE(null_count);
  EXPECT_FALSE(null_count->security);
}

TEST(UpdateState, UnreadableTexts) {
  const char* cases[] = {
      R"({"manager":"Apt"})",
      R"({"manager":"brew"})",
      R"({"security":4294967296})",
      R"({"rebootRequired":null})",
      R"({"packages":[{"name":"a","available":"1"}]})",  // security is required
      R"({"lastRun":{"runId":"00000000-0000-4000-8000-000000000001","status":"running","installed":false,)"
      R"("rebooted":false}})",  // automatic is required
      R"({"lastRun":{"runId":"x","status":"running","installed":false,"rebooted":false,"automatic":true}})",
      R"({"error":"a","error":"b"})",
  };
  for (const char* text : cases) EXPECT_FALSE(json::from_text<HostUpdateState>(text)) << text;
}

TEST(UpdateState, RoundTripsAFullState) {
  HostUpdateState state;
  state.manager = PackageManager::FreebsdPkg;
  state.os = "FreeBSD 14";
  state.packages = {PendingPackage{"curl", "8.1", "8.2", true, std::nullopt},
                    PendingPackage{"base", std::nullopt, "14.1-p2", false, "freebsd-update"}};
  state.security = 1;
  state.last_run = HostUpdateRun{Uuid::v4(), FleetRunStatus::Stopped, true, false, 17, "stopped", true};
  state.auto_window_ms = 5;
  auto read = json::from_text<HostUpdateState>(json::to_json(state));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, state);
  EXPECT_NE(json::to_json(state).find(R"("manager":"freebsdPkg")"), std::string::npos);
}

TEST(UpdateState, AFailedCheckKeepsWhatTheLastGoodOneFound) {
  HostUpdateState state;
  UpdateCheckOutcome good;
  good.manager = PackageManager::Apt;
  good.packages = {PendingPackage{"openssl", "3.0.1", "3.0.2", true, "security"}};
  good.security = 1;
  good.reboot_required = true;
  good.base_update = "base";
  merge_check_outcome(state, good, 1000);

  UpdateCheckOutcome failed;
  failed.error = "connection refused";
  failed.kernel = "6.1.0";
  merge_check_outcome(state, failed, 2000);
  EXPECT_EQ(state.error, "connection refused");
  EXPECT_EQ(state.attempted_at_ms, 2000);
  EXPECT_EQ(state.checked_at_ms, 1000);
  EXPECT_EQ(state.packages, good.packages);
  EXPECT_EQ(state.security, 1u);
  EXPECT_TRUE(state.reboot_required);
  EXPECT_EQ(state.base_update, "base");
  EXPECT_EQ(state.kernel, "6.1.0");  // what the failed attempt still learned

  UpdateCheckOutcome bare;  // no manager, no security count, no base update
  merge_check_outcome(state, bare, 3000);
  EXPECT_FALSE(state.error);
  EXPECT_EQ(state.checked_at_ms, 3000);
  EXPECT_EQ(state.manager, PackageManager::Apt);
  EXPECT_FALSE(state.security);
  EXPECT_FALSE(state.base_update);
  EXPECT_TRUE(state.packages.empty());
  EXPECT_FALSE(state.reboot_required);
}

TEST(UpdateState, MarkingAnInterruptedRun) {
  HostUpdateState none;
  mark_run_interrupted(none);
  EXPECT_EQ(none, HostUpdateState{});
  HostUpdateState running;
  running.last_run = HostUpdateRun{Uuid::v4(), FleetRunStatus::Running, true, false, std::nullopt, std::nullopt, true};
  mark_run_interrupted(running);
  EXPECT_EQ(running.last_run->status, FleetRunStatus::Interrupted);
  EXPECT_EQ(running.last_run->message, "The app closed during the run");
  EXPECT_TRUE(running.last_run->installed);
}

TEST(UpdateTexts, Summaries) {
  struct Case {
    std::size_t packages;
    std::optional<std::uint32_t> security;
    bool reboot;
    const char* text;
  };
  const Case cases[] = {
      {0, std::nullopt, false, "up to date"},  {1, std::nullopt, false, "1 update"},
      {3, 1, true, "3 updates (1 security), reboot required"},
      {0, std::nullopt, true, "up to date, reboot required"}, {2, 0, false, "2 updates"},
  };
  for (const Case& c : cases) EXPECT_EQ(update_summary_text(c.packages, c.security, c.reboot), c.text);
  EXPECT_EQ(manager_sentence_name(PackageManager::FreebsdPkg), "pkg");
  EXPECT_EQ(manager_sentence_name(PackageManager::WindowsUpdate), "Windows Update");
  EXPECT_EQ(manager_sentence_name(std::nullopt), "This package manager");
  EXPECT_FALSE(manager_knows_security(PackageManager::Apk));
  EXPECT_TRUE(manager_knows_security(PackageManager::Zypper));
}

TEST(UpdateWindows, Descriptions) {
  using W = Weekday;
  struct Case {
    std::vector<Weekday> days;
    std::uint32_t start, end;
    const char* text;
  };
  const Case cases[] = {
      {{W::Sat, W::Sun, W::Mon}, 0, 60, "Mon, Sat, Sun 00:00\u201301:00"},
      {{W::Mon, W::Tue}, 0, 0, "Mon, Tue 00:00\u201300:00"},
      {{W::Mon, W::Tue, W::Wed}, 120, 1439, "Mon\u2013Wed 02:00\u201323:59"},
      {{W::Mon, W::Tue, W::Wed, W::Thu, W::Fri}, 1320, 120, "Mon\u2013Fri 22:00\u201302:00"},
      {{W::Mon, W::Tue, W::Wed, W::Thu, W::Fri, W::Sat, W::Sun}, 120, 240, "Every day 02:00\u201304:00"},
      {{W::Mon, W::Wed}, 90, 180, "Mon, Wed 01:30\u201303:00"},
      {{}, 90, 180, "No window"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_window(MaintenanceWindow{c.days, c.start, c.end}), c.text);
  EXPECT_EQ(describe_window(std::nullopt), "No window");
}

TEST(UpdateSettingsChecks, RefusalsInOrderAndNormalising) {
  const auto with = [](auto change) {
    UpdateSettings s;
    change(s);
    return s;
  };
  struct Case {
    UpdateSettings settings;
    const char* error;  // null: accepted
  };
  const std::string longest(4096, 'x');
  const Case cases[] = {
      {with([](UpdateSettings& s) { s.check_interval_hours = 0; }), "check every 1 to 168 hours"},
      {with([](UpdateSettings& s) { s.check_interval_hours = 169; }), "check every 1 to 168 hours"},
      {with([](UpdateSettings& s) { s.check_interval_hours = 168; }), nullptr},
      {with([](UpdateSettings& s) { s.check_interval_hours = 1; }), nullptr},
      {with([](UpdateSettings& s) { s.reboot_timeout_mins = 0; }), "allow 1 to 120 minutes for a host to come back"},
      {with([](UpdateSettings& s) { s.reboot_timeout_mins = 121; }), "allow 1 to 120 minutes for a host to come back"},
      {with([](UpdateSettings& s) { s.window = MaintenanceWindow{{Weekday::Mon}, 1440, 0}; }),
       "window times must be between 00:00 and 23:59"},
      {with([](UpdateSettings& s) { s.window = MaintenanceWindow{{Weekday::Mon}, 1439, 1439}; }), nullptr},
      {with([&](UpdateSettings& s) { s.health_check = "  " + longest + "\n"; }), nullptr},
      {with([&](UpdateSettings& s) { s.health_check = longest + "y"; }), "the health check command is too long"},
      {with([](UpdateSettings& s) { s.health_check = std::string("a\0b", 3); }),
       "the health check command contains a NUL character"},
      {with([](UpdateSettings& s) {
         s.check_interval_hours = 0;
         s.window = MaintenanceWindow{{}, 5000, 0};
       }),
       "check every 1 to 168 hours"},
  };
  for (const Case& c : cases) {
    auto checked = validate_update_settings(c.settings, true);
    if (c.error) {
      EXPECT_FALSE(checked) << c.error;
      if (!checked) {
        EXPECT_EQ(checked.error(), c.error);
      }
    } else {
      EXPECT_TRUE(checked) << (checked ? "" : checked.error());
    }
  }

  UpdateSettings messy;
  messy.window = MaintenanceWindow{{Weekday::Sun, Weekday::Mon, Weekday::Mon}, 0, 60};
  messy.health_check = "  systemctl is-system-running \t";
  messy.rolling = true;
  auto host = validate_update_settings(messy, false);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->window->days, (std::vector<Weekday>{Weekday::Mon, Weekday::Sun}));
  EXPECT_EQ(host->health_check, "systemctl is-system-running");
  EXPECT_FALSE(host->rolling);  // hosts do not roll
  auto group = validate_update_settings(messy, true);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->rolling, true);
}

// A tree in memory: groups linked by parent, each group's own settings.
class UpdateResolution : public ::testing::Test {
 protected:
  Uuid group(std::optional<Uuid> parent, UpdateSettings settings = {}) {
    Group g;
    g.id = Uuid::v4();
    g.parent_id = parent;
    context_.tree.groups.push_back(g);
    if (!settings.all_unset()) context_.settings[NodeRef::group(g.id)] = std::move(settings);
    return g.id;
  }
  Uuid host(std::optional<Uuid> group, UpdateSettings settings = {}) {
    Host h;
    h.id = Uuid::v4();
    h.group_id = group;
    context_.tree.hosts.push_back(h);
    if (!settings.all_unset()) context_.settings[NodeRef::host(h.id)] = std::move(settings);
    return h.id;
  }
  // The maps point into the tree's vectors: built once they are complete.
  void index() {
    for (const Group& g : context_.tree.groups) context_.groups[g.id] = &g;
    for (const Host& h : context_.tree.hosts) context_.hosts[h.id] = &h;
  }
  UpdateContext context_;
};

TEST_F(UpdateResolution, EachSettingComesFromTheNearestNodeThatSetsIt) {
  UpdateSettings top;
  top.mode = UpdateMode::All;
  top.window = MaintenanceWindow{{Weekday::Sat}, 60, 120};
  top.health_check = "true";
  const Uuid outer = group(std::nullopt, top);
  UpdateSettings sub;
  sub.mode = UpdateMode::Security;
  const Uuid inner = group(outer, sub);
  const Uuid plain = host(inner);
  UpdateSettings off;
  off.window = MaintenanceWindow{{}, 0, 0};
  off.health_check = "";
  const Uuid quiet = host(inner, off);
  index();

  const EffectiveUpdateSettings e = resolve_update_settings(context_, NodeRef::host(plain));
  EXPECT_EQ(e.mode, UpdateMode::Security);
  EXPECT_EQ(e.from.mode, SettingFrom{SettingFromGroup{inner}});
  EXPECT_EQ(e.window, top.window);
  EXPECT_EQ(e.from.window, SettingFrom{SettingFromGroup{outer}});
  EXPECT_EQ(e.reboot_timeout_mins, kDefaultRebootTimeoutMins);
  EXPECT_EQ(e.from.reboot_timeout_mins, SettingFrom{SettingFromDefault{}});

  const EffectiveUpdateSettings q = resolve_update_settings(context_, NodeRef::host(quiet));
  EXPECT_FALSE(q.window);  // an empty day list switches the group's window off
  EXPECT_EQ(q.from.window, SettingFrom{SettingFromOwn{}});
  EXPECT_FALSE(q.health_check);
  EXPECT_EQ(q.from.health_check, SettingFrom{SettingFromOwn{}});
  EXPECT_EQ(json::to_json(q.from.window), R"({"kind":"own"})");
  EXPECT_EQ(json::to_json(e.from.mode), R"({"kind":"group","id":")" + inner.to_string() + R"("})");
}

TEST_F(UpdateResolution, AParentLoopEndsTheWalkWithEveryGroupOnce) {
  const Uuid a = group(std::nullopt);
  UpdateSettings b_settings;
  b_settings.check_interval_hours = 6;
  const Uuid b = group(a, b_settings);
  context_.tree.groups[0].parent_id = b;  // a -> b -> a
  const Uuid h = host(a);
  index();
  const auto chain = group_settings_chain(context_, a);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].first, a);
  EXPECT_EQ(chain[1].first, b);
  EXPECT_EQ(resolve_update_settings(context_, NodeRef::host(h)).check_interval_hours, 6u);
  // A parent that is gone still gives its stored row, then the walk ends.
  const Uuid gone = Uuid::v4();
  UpdateSettings orphan;
  orphan.reboot = RebootPolicy::Never;
  context_.settings[NodeRef::group(gone)] = orphan;
  EXPECT_EQ(merge_update_settings({}, group_settings_chain(context_, gone)).reboot, RebootPolicy::Never);
}

}  // namespace
}  // namespace qor
