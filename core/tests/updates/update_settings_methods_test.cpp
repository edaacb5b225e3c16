// The update settings and state rows through the whole request path against
// a real store: where each setting comes from, the checks and what a change
// records, the pending rows, and the state rows' reads, change and pruning.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/inventory_fixture.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_rows.hpp"

namespace qor::engine_test {
namespace {

class UpdateSettingsMethods : public InventoryApiTest {
 protected:
  json::Value get(const std::string& node_json) {
    return ok(R"({"cmd":"getUpdateSettings","node":)" + node_json + "}", "updateSettings");
  }
  json::Value set(const std::string& node_json, std::string_view settings) {
    return ok(R"({"cmd":"setUpdateSettings","node":)" + node_json + R"(,"settings":)" + std::string(settings) + "}",
              "updateSettings");
  }
  static std::string part(const json::Value& view, std::string_view key) {
    const json::Value* member = view.find(key);
    return member ? json::to_json(*member) : std::string("missing");
  }
  std::size_t settings_rows() {
    auto rows = store()->with_connection([](sql::Connection& db) {
      return sql::query_all(db, "SELECT node FROM update_settings", sql::first_text);
    });
    return rows ? rows->size() : 99;
  }
};

constexpr std::string_view kDefaults =
    R"({"mode":"notify","checkIntervalHours":24,"window":null,"reboot":"notify","rebootTimeoutMins":10,)"
    R"("healthCheck":null,"rolling":false,"from":{"mode":{"kind":"default"},"checkIntervalHours":{"kind":"default"},)"
    R"("window":{"kind":"default"},"reboot":{"kind":"default"},"rebootTimeoutMins":{"kind":"default"},)"
    R"("healthCheck":{"kind":"default"},"rolling":{"kind":"default"}}})";
constexpr std::string_view kUnset =
    R"({"mode":null,"checkIntervalHours":null,"window":null,"reboot":null,"rebootTimeoutMins":null,)"
    R"("healthCheck":null,"rolling":null})";

TEST_F(UpdateSettingsMethods, AHostOutsideEveryGroupHasTheDefaults) {
  const std::string host = node("host", add_host("web01"));
  const json::Value view = get(host);
  EXPECT_EQ(part(view, "node"), host);
  EXPECT_EQ(part(view, "own"), kUnset);
  EXPECT_EQ(part(view, "effective"), kDefaults);
  EXPECT_EQ(part(view, "inherited"), kDefaults);
  EXPECT_TRUE(timeline().empty());  // reading changes nothing
}

TEST_F(UpdateSettingsMethods, SettingsInheritOneByOneWithTheirSources) {
  const std::string outer = add_group("Servers");
  const std::string inner = add_group("Web", outer);
  const std::string host = add_host("web01", inner);
  set(node("group", outer), R"({"mode":"all","window":{"days":["sat","sun"],"startMinute":120,"endMinute":240}})");
  set(node("group", inner), R"({"mode":"security","rolling":true})");
  timeline();

  const json::Value view = get(node("host", host));
  const json::Value& effective = *view.find("effective");
  EXPECT_EQ(text_of(effective, "mode"), "security");
  EXPECT_EQ(part(*effective.find("from"), "mode"), R"({"kind":"group","id":)" + quoted(inner) + "}");
  EXPECT_EQ(part(effective, "window"), R"({"days":["sat","sun"],"startMinute":120,"endMinute":240})");
  EXPECT_EQ(part(*effective.find("from"), "window"), R"({"kind":"group","id":)" + quoted(outer) + "}");
  EXPECT_EQ(part(effective, "rolling"), "true");
  EXPECT_EQ(part(view, "inherited"), part(view, "effective"));  // the host sets nothing itself

  // The host switches the window and the health check off for itself.
  const json::Value own = set(node("host", host),
                              R"({"window":{"days":[],"startMinute":0,"endMinute":0},"healthCheck":"   "})");
  EXPECT_EQ(part(*own.find("own"), "healthCheck"), R"("")");
  EXPECT_EQ(part(*own.find("effective"), "window"), "null");
  EXPECT_EQ(part(*own.find("effective")->find("from"), "window"), R"({"kind":"own"})");
  EXPECT_EQ(part(*own.find("effective"), "healthCheck"), "null");
  EXPECT_NE(part(*own.find("inherited"), "window"), "null");  // what the groups alone give
}

TEST_F(UpdateSettingsMethods, AChangeIsNormalisedStoredRecordedAndAnnounced) {
  const std::string group = add_group("Office");
  const std::string host = add_host("pc01", group);
  const json::Value view = set(node("group", group),
                               R"({"mode":"all","window":{"days":["fri","mon","wed","mon"],"startMinute":90,)"
                               R"("endMinute":180},"reboot":"automatic","rolling":true})");
  EXPECT_EQ(part(*view.find("own"), "window"), R"({"days":["mon","wed","fri"],"startMinute":90,"endMinute":180})");
  EXPECT_EQ(timeline(), (Events{"activityAdded", "updateSettingsChanged"}));
  const std::vector<ActivityEntry> entries = activity();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().kind, ActivityKind::UpdateSettingsChanged);
  EXPECT_EQ(entries.back().summary,
            "Changed update settings of group Office: install all updates, Mon, Wed, Fri 01:30\u201303:00, "
            "reboot automatically, rolling");
  EXPECT_FALSE(entries.back().host_id);

  set(node("host", host), R"({"mode":"off"})");
  // The host rolls with its group: the summary tells the effective settings.
  EXPECT_EQ(activity().back().summary,
            "Changed update settings of pc01: off, Mon, Wed, Fri 01:30\u201303:00, reboot automatically, rolling");
  EXPECT_EQ(activity().back().host_id, uuid(host));
  EXPECT_EQ(settings_rows(), 2u);

  // Only `rolling` on a host sets nothing: the row goes.
  const json::Value cleared = set(node("host", host), R"({"rolling":true})");
  EXPECT_EQ(part(cleared, "own"), kUnset);
  EXPECT_EQ(settings_rows(), 1u);
  set(node("group", group), kUnset);
  EXPECT_EQ(settings_rows(), 0u);
  EXPECT_EQ(part(get(node("group", group)), "own"), kUnset);
}

TEST_F(UpdateSettingsMethods, RefusalsStoreNothing) {
  const std::string host = node("host", add_host("web01"));
  struct Case {
    std::string command;
    std::string reply;
  };
  const std::string missing = Uuid::v4().to_string();
  const Case cases[] = {
      {R"({"cmd":"setUpdateSettings","node":)" + host + R"(,"settings":{"checkIntervalHours":0,)"
       R"("window":{"days":[],"startMinute":1440,"endMinute":0}}})",
       error_reply("invalidInput", "check every 1 to 168 hours")},
      {R"({"cmd":"setUpdateSettings","node":)" + host + R"(,"settings":{"rebootTimeoutMins":121}})",
       error_reply("invalidInput", "allow 1 to 120 minutes for a host to come back")},
      {R"({"cmd":"setUpdateSettings","node":)" + node("host", missing) + R"(,"settings":{"checkIntervalHours":0}})",
       error_reply("notFound", "not found: host")},
      {R"({"cmd":"getUpdateSettings","node":)" + node("group", missing) + "}",
       error_reply("notFound", "not found: group")},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.command), c.reply) << c.command;
  // A day given as a number fails in the request reader.
  EXPECT_EQ(call(R"({"cmd":"setUpdateSettings","node":)" + host +
                 R"(,"settings":{"window":{"days":[1],"startMinute":0,"endMinute":0}}})")
                .form,
            ApiOutcome::Form::DecodeFailure);
  EXPECT_EQ(settings_rows(), 0u);

  lock_vault();
  for (const std::string& command : {R"({"cmd":"getUpdateSettings","node":)" + host + "}",
                                     std::string(R"({"cmd":"getPendingUpdates","hostIds":[]})")}) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
}

TEST_F(UpdateSettingsMethods, PendingRowsNameOnlyHostsThatExist) {
  const std::string host = add_host("db01");
  HostUpdateState state;
  state.manager = PackageManager::Apt;
  state.checked_at_ms = 1700000000000;
  state.packages = {PendingPackage{"openssl", "3.0.1", "3.0.2", true, "bookworm-security"}};
  ASSERT_TRUE(put_update_state(*store(), uuid(host), state));

  EXPECT_EQ(json::to_json(ok(R"({"cmd":"getPendingUpdates","hostIds":[]})", "pendingUpdates")), "[]");
  const json::Value rows = ok(R"({"cmd":"getPendingUpdates","hostIds":[)" + quoted(Uuid::v4().to_string()) + "," +
                                  quoted(host) + "]}",
                              "pendingUpdates");
  EXPECT_EQ(json::to_json(rows),
            R"([{"hostId":)" + quoted(host) +
                R"(,"hostName":"db01","manager":"apt","checkedAtMs":1700000000000,"packages":[{"name":"openssl",)"
                R"("current":"3.0.1","available":"3.0.2","security":true,"origin":"bookworm-security"}],)"
                R"("baseUpdate":null,"rebootRequired":false,"error":null}])");
}

TEST_F(UpdateSettingsMethods, StateRowsReadSafelyChangeWholeAndPrune) {
  Store& db = *store();
  const Uuid kept = uuid(add_host("kept"));
  const Uuid gone = Uuid::v4();
  const Uuid broken = Uuid::v4();
  ASSERT_TRUE(db.with_connection([&](sql::Connection& c) {
    return sql::run(c, "INSERT INTO update_states (host_id, data) VALUES (?1, ?2), (?3, ?4)", broken,
                    std::string(R"({"manager":"brew"})"), gone, std::string("{}"));
  }));
  auto unreadable = get_update_state(db, broken);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(*unreadable, HostUpdateState{});
  auto all = all_update_states(db);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->contains(broken));
  EXPECT_TRUE(all->contains(gone));

  // Changes from several threads at once each land: the read and the write
  // of one change are never split by another.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&db, &kept, t] {
      for (int i = 0; i < kEach; ++i) {
        auto changed = modify_update_state(db, kept, [&](HostUpdateState& s) {
          s.packages.push_back(PendingPackage{std::to_string(t) + "-" + std::to_string(i), std::nullopt, "1", false,
                                              std::nullopt});
        });
        EXPECT_TRUE(changed);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto after = get_update_state(db, kept);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->packages.size(), static_cast<std::size_t>(kThreads * kEach));

  UpdateSettings orphan;
  orphan.mode = UpdateMode::Off;
  ASSERT_TRUE(set_update_settings(db, NodeRef::group(Uuid::v4()), orphan));
  auto removed = prune_update_rows(db);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 3u);  // the deleted host's state, the broken row's host, the orphan group's settings
  auto left = all_update_states(db);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 1u);
  EXPECT_TRUE(left->contains(kept));
}

// A fleet run's preview knows a host's platform from its last update check
// before any run or monitor has seen it: the check's package manager tells
// Windows apart, and a host checked without finding one stays unknown.
TEST_F(UpdateSettingsMethods, AFleetPreviewTakesEachHostsPlatformFromItsLastCheck) {
  struct Case {
    std::string_view name;
    std::optional<PackageManager> manager;
    std::string_view windows;
  };
  const std::vector<Case> cases = {{"win01", PackageManager::WindowsUpdate, "true"},
                                   {"deb01", PackageManager::Apt, "false"},
                                   {"new01", std::nullopt, "null"}};
  std::string targets;
  for (const Case& c : cases) {
    const std::string id = add_host(c.name);
    HostUpdateState state;
    state.manager = c.manager;
    state.error = c.manager ? std::nullopt : std::optional<std::string>("no package manager found");
    ASSERT_TRUE(put_update_state(*store(), uuid(id), state));
    targets += std::string(targets.empty() ? "" : ",") + R"({"hostId":")" + id + R"(","accountId":null,"sessionId":null})";
  }
  const json::Value preview =
      ok(R"({"cmd":"previewFleetRun","input":{"text":"uptime","targets":[)" + targets + R"(],"origin":null}})",
         "fleetPreview");
  const json::Value* rows = preview.find("targets");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->as_array().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].name));
    EXPECT_EQ(part(rows->as_array()[i], "hostName"), "\"" + std::string(cases[i].name) + "\"");
    EXPECT_EQ(part(rows->as_array()[i], "windows"), cases[i].windows);
  }
}

}  // namespace
}  // namespace qor::engine_test
