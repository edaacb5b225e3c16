// The activity signal, the activity history, the application settings and
// notes through the request path, against a real store.

#include <gtest/gtest.h>

#include <mutex>

#include "qor/inventory/tree_rows.hpp"
#include "qor/json/codec.hpp"
#include "support/api_fixture.hpp"

namespace qor::engine_test {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;
const ApiError kLocked{ErrorCode::Locked, "the vault is locked"};

// The order in which the background services were woken.
struct Wakes {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(names, {});
  }
};

class ActivityMethods : public ApiTest {
 protected:
  void unlock_watching_wakes() {
    unlock_quick_vault("quick password", wake_watchers([wakes = wakes_] { wakes->add("metrics"); },
                                                       [wakes = wakes_] { wakes->add("sync"); }));
    wakes_->take();  // the unlock's own wake-ups
  }
  std::shared_ptr<Store> store() { return *core().store(); }
  std::string reply(std::string_view command, std::string_view kind) { return json::to_json(ok(command, kind)); }

  std::vector<std::string> summaries(std::string_view query) {
    const json::Value page = ok(R"({"cmd":"listActivity","query":)" + std::string(query) + "}", "activity");
    std::vector<std::string> out;
    if (const json::Value* entries = page.find("entries")) {
      for (const json::Value& entry : entries->as_array()) out.emplace_back(entry.find("summary")->as_string());
    }
    return out;
  }
  std::optional<std::int64_t> next_before_id(std::string_view query) {
    const json::Value page = ok(R"({"cmd":"listActivity","query":)" + std::string(query) + "}", "activity");
    const json::Value* next = page.find("nextBeforeId");
    if (next == nullptr || !next->is_integer()) return std::nullopt;
    return next->as_signed();
  }
  void log_aged(std::string summary, std::int64_t age_ms) {
    ActivityInput input(ActivityKind::Other, std::move(summary));
    input.at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch()).count() -
               age_ms;
    core().log_activity(std::move(input));
  }
  std::string settings_command(std::string_view settings) {
    return R"({"cmd":"updateSettings","settings":)" + std::string(settings) + "}";
  }
  Host make_host() {
    HostInput input;
    input.name = "web";
    input.address = "192.0.2.10";
    input.port = 22;
    return *create_host(*store(), input);
  }

  std::shared_ptr<Wakes> wakes_ = std::make_shared<Wakes>();
};

TEST_F(ActivityMethods, WhileLockedEveryMethodButActivityIsRefused) {
  unlock_quick_vault();
  const std::string host = make_host().id.to_string();
  core().lock();
  EventLog log(core().events());

  for (const std::string& command : {
           std::string(R"({"cmd":"listActivity","query":{}})"),
           std::string(R"({"cmd":"clearActivity"})"),
           std::string(R"({"cmd":"getSettings"})"),
           std::string(R"({"cmd":"updateSettings","settings":{}})"),
           R"({"cmd":"setNotes","node":{"kind":"host","id":")" + host + R"("},"notes":"x"})",
       }) {
    EXPECT_EQ(error(command), kLocked) << command;
  }
  EXPECT_EQ(reply(R"({"cmd":"activity"})", "unit"), "null") << "the signal never fails";
  EXPECT_TRUE(log.drain().empty());
}

TEST_F(ActivityMethods, ListActivityPagesBackwardsNewestFirstWithinThePageLimits) {
  unlock_quick_vault();
  // 1,100 entries at 1001 ... 2100 ms, odd ones imports.
  auto db = raw_database();
  ASSERT_TRUE(db.exec(R"(INSERT INTO activity (at, kind, summary)
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)
      SELECT 1000 + i, CASE WHEN i % 2 = 1 THEN 'import' ELSE 'other' END, 'entry ' || i FROM n)"));

  struct Case {
    std::string query;
    std::size_t count;
    std::vector<std::string> first;
  };
  const std::vector<Case> cases = {
      {R"({})", 200, {"entry 1100", "entry 1099"}},
      {R"({"limit":0})", 200, {"entry 1100"}},
      {R"({"limit":5000})", 1000, {"entry 1100"}},
      {R"({"limit":2,"kinds":["import"]})", 2, {"entry 1099", "entry 1097"}},
      {R"({"since":2050,"until":2060})", 10, {"entry 1059", "entry 1058"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = summaries(c.query);
    EXPECT_EQ(got.size(), c.count) << c.query;
    ASSERT_GE(got.size(), c.first.size()) << c.query;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.first.size()), c.first) << c.query;
  }

  const auto cursor = next_before_id(R"({"limit":3})");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(summaries(R"({"limit":3,"beforeId":)" + std::to_string(*cursor) + "}"),
            (std::vector<std::string>{"entry 1097", "entry 1096", "entry 1095"}));
}

TEST_F(ActivityMethods, ClearActivityAnnouncesEvenAnEmptyHistory) {
  unlock_quick_vault();
  core().record_activity(ActivityKind::Other, std::nullopt, std::nullopt, "first");
  EventLog log(core().events());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(reply(R"({"cmd":"clearActivity"})", "unit"), "null");
    EXPECT_EQ(log.drain_json(), std::vector<std::string>{R"({"event":"activityCleared"})"}) << round;
    EXPECT_TRUE(summaries("{}").empty());
  }
}

TEST_F(ActivityMethods, UpdateSettingsAnswersWhatWasSentAndWakesMetricsThenSync) {
  unlock_watching_wakes();
  EventLog log(core().events());

  const std::string sent = reply(settings_command(R"({"updateChannel":"beta","keepaliveSeconds":30})"), "settings");
  EXPECT_NE(sent.find(R"("updateChannel":"beta")"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("keepaliveSeconds":30)"), std::string::npos) << sent;
  EXPECT_EQ(log.drain_json(), std::vector<std::string>{R"({"event":"settingsChanged","data":)" + sent + "}"});
  EXPECT_EQ(wakes_->take(), (std::vector<std::string>{"metrics", "sync"}));

  // The store keeps the built-in channel; everything else as sent.
  const std::string stored = reply(R"({"cmd":"getSettings"})", "settings");
  EXPECT_NE(stored.find(R"("updateChannel":"stable")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("keepaliveSeconds":30)"), std::string::npos) << stored;
}

TEST_F(ActivityMethods, UpdateSettingsPrunesAtOnceOnlyWhenTheRetentionChanges) {
  unlock_quick_vault();
  log_aged("10 days old", 10 * kDayMs);
  log_aged("40 days old", 40 * kDayMs);
  log_aged("100 days old", 100 * kDayMs);
  EventLog log(core().events());
  const std::vector<std::string> all = {"100 days old", "40 days old", "10 days old"};

  struct Step {
    std::string settings;
    std::vector<std::string> left;
    bool cleared;
  };
  const std::vector<Step> steps = {
      // Still the default 90 days: the daily prune's business, not this one's.
      {R"({"activityRetentionDays":90,"autoLockMinutes":5})", all, false},
      {R"({"activityRetentionDays":30})", {"10 days old"}, true},
      // 0 keeps everything.
      {R"({"activityRetentionDays":0})", {"10 days old"}, false},
  };
  for (const Step& step : steps) {
    ok(settings_command(step.settings), "settings");
    EXPECT_EQ(summaries("{}"), step.left) << step.settings;
    EXPECT_EQ(log.drain_json(EventKind::ActivityCleared).size(), step.cleared ? 1u : 0u) << step.settings;
  }
}

TEST_F(ActivityMethods, RefusedSettingsChangeNothing) {
  unlock_watching_wakes();
  log_aged("100 days old", 100 * kDayMs);
  const std::string before = reply(R"({"cmd":"getSettings"})", "settings");
  EventLog log(core().events());

  EXPECT_EQ(error(settings_command(R"({"updateCheckIntervalHours":0,"activityRetentionDays":30})")),
            (ApiError{ErrorCode::InvalidInput, "the update interval must be at least 1 hour"}));
  EXPECT_TRUE(log.drain().empty());
  EXPECT_TRUE(wakes_->take().empty());
  EXPECT_EQ(reply(R"({"cmd":"getSettings"})", "settings"), before);
  EXPECT_EQ(summaries("{}"), std::vector<std::string>{"100 days old"});
}

TEST_F(ActivityMethods, SetNotesWritesOrClearsTheNoteUpToItsLimit) {
  unlock_quick_vault();
  const Host host = make_host();
  const Group group = *create_group(*store(), GroupInput{std::nullopt, "servers", {}, std::nullopt, std::nullopt});
  EventLog log(core().events());
  const std::string host_ref = R"({"kind":"host","id":")" + host.id.to_string() + R"("})";
  const std::string group_ref = R"({"kind":"group","id":")" + group.id.to_string() + R"("})";
  const auto command = [](const std::string& node, const std::string& notes) {
    return R"({"cmd":"setNotes","node":)" + node + R"(,"notes":)" + notes + "}";
  };

  const std::string longest(65'536, 'n');
  EXPECT_EQ(reply(command(host_ref, json::to_json(longest)), "unit"), "null");
  EXPECT_EQ(get_host(*store(), host.id)->notes, longest);
  EXPECT_EQ(reply(command(group_ref, R"("rack 4")"), "unit"), "null");
  EXPECT_EQ(get_group(*store(), group.id)->notes, "rack 4");
  EXPECT_EQ(log.drain_json(), (std::vector<std::string>{R"({"event":"treeChanged"})", R"({"event":"treeChanged"})"}));

  EXPECT_EQ(error(command(host_ref, json::to_json(longest + "n"))),
            (ApiError{ErrorCode::InvalidInput,
                      "the note is too long: 65 KiB, the limit is 64 KiB. Shorten it, or move part of it to the "
                      "group's note"}));
  EXPECT_EQ(get_host(*store(), host.id)->notes, longest) << "a refused note changes nothing";

  ASSERT_TRUE(delete_host(*store(), host.id, InventoryCleanups{}));
  EXPECT_EQ(error(command(host_ref, R"("x")")),
            (ApiError{ErrorCode::NotFound, "not found: host " + host.id.to_string()}));
  EXPECT_TRUE(log.drain().empty()) << "failures announce nothing";

  EXPECT_EQ(reply(command(group_ref, "null"), "unit"), "null");
  EXPECT_EQ(get_group(*store(), group.id)->notes, std::nullopt);
  EXPECT_EQ(log.drain_json(), std::vector<std::string>{R"({"event":"treeChanged"})"});
}

}  // namespace
}  // namespace qor::engine_test
