// Recording activity: straight into the store while unlocked, buffered while
// locked, announced once stored.

#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "qor/activity/activity.hpp"
#include "qor/json/value.hpp"

namespace qor::engine_test {
namespace {

class Activity : public EngineTest {
 protected:
  ActivityPage page(std::uint32_t limit = 1000) {
    ActivityQuery query;
    query.limit = limit;
    auto listed = core().list_activity(query);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().debug());
    return listed ? *listed : ActivityPage{};
  }
  void plant_host(const Uuid& id, std::string_view name) {
    auto db = raw_database();
    auto insert = db.prepare("INSERT INTO hosts (id,name,address,created_at,updated_at) VALUES (?1,?2,'h',0,0)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind(1, id.to_string()));
    ASSERT_TRUE(insert->bind(2, name));
    ASSERT_TRUE(insert->execute());
  }
};

TEST_F(Activity, EntriesRecordedWhileLockedAreStoredOldestFirstAtUnlock) {
  unlock_quick_vault();
  core().lock();
  EventLog log(core().events());
  for (int i = 0; i < 1001; ++i) {
    ActivityInput input(ActivityKind::Other, "entry " + std::to_string(i));
    input.at = 1'699'999'000'000 + i;
    core().log_activity(std::move(input));
  }
  EXPECT_TRUE(log.drain().empty()) << "nothing is announced while locked";

  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  std::vector<std::int64_t> announced;
  for (const Event& event : log.drain()) {
    if (const auto* added = event.data<ActivityAdded>()) announced.push_back(added->entry.at);
  }
  ASSERT_EQ(announced.size(), 1000u) << "the first 1,000 are kept";
  for (std::size_t i = 0; i < announced.size(); ++i) ASSERT_EQ(announced[i], 1'699'999'000'000 + std::int64_t(i));

  const ActivityPage stored = page();
  ASSERT_EQ(stored.entries.size(), 1000u);
  EXPECT_EQ(stored.entries.front().summary, "entry 999") << "newest first";
  EXPECT_EQ(stored.entries.back().summary, "entry 0");
  EXPECT_LT(stored.entries.back().id, stored.entries.front().id);

  // The buffer was emptied: another lock and unlock stores nothing more.
  core().lock();
  ASSERT_TRUE(core().vault_unlock(&password));
  EXPECT_EQ(page().entries.size(), 1000u);
}

TEST_F(Activity, EntriesNameTheirHostAndCarryTheirDetailAsText) {
  unlock_quick_vault();
  const Uuid web = Uuid::v4();
  plant_host(web, "web-01");
  EventLog log(core().events());

  ActivityInput named(ActivityKind::HostCreated, "Added host web-01");
  named.host_id = web;
  core().log_activity(std::move(named));

  ActivityInput gone(ActivityKind::HostDeleted, "Deleted host old");
  gone.host_id = Uuid::v4();
  core().log_activity(std::move(gone));

  ActivityInput explicit_name(ActivityKind::SessionOpened, "Connected to web-01");
  explicit_name.host_id = web;
  core().log_activity(std::move(explicit_name).with_host_name("as typed").with_account("deploy (deploy)"));

  json::Value::Object detail;
  detail.push_back({"path", json::Value("/b/x.qorbak")});
  detail.push_back({"removed", json::Value(2)});
  core().log_activity(ActivityInput(ActivityKind::BackupCreated, "Automatic backup written to /b/x.qorbak")
                          .with_detail(json::Value(std::move(detail))));

  const auto entries = page().entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].host_name, "web-01") << "filled from the store";
  EXPECT_EQ(entries[2].host_name, std::nullopt) << "a host that is gone leaves the name empty";
  EXPECT_TRUE(entries[2].host_id);
  EXPECT_EQ(entries[1].host_name, "as typed");
  EXPECT_EQ(entries[1].account, "deploy (deploy)");
  EXPECT_EQ(entries[0].detail, R"({"path":"/b/x.qorbak","removed":2})");
  EXPECT_EQ(entries[3].detail, std::nullopt);

  const auto added = log.drain_json(EventKind::ActivityAdded);
  ASSERT_EQ(added.size(), 4u);
  EXPECT_NE(added[3].find(R"("detail":"{\"path\":\"/b/x.qorbak\",\"removed\":2}")"), std::string::npos) << added[3];
}

TEST_F(Activity, RecordActivityStampsTheEntryWithTheEngineClock) {
  unlock_quick_vault();
  clock_->advance(std::chrono::seconds(5));
  core().record_activity(ActivityKind::SudoPasswordSent, std::nullopt, std::string("root"), "Sent the stored password");
  const auto entries = page().entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at, 1'700'000'005'000);
  EXPECT_EQ(entries[0].account, "root");
  EXPECT_EQ(entries[0].kind, ActivityKind::SudoPasswordSent);
}

TEST_F(Activity, ClearingEmptiesTheHistoryOnceAndIdsGoOn) {
  unlock_quick_vault();
  core().log_activity(ActivityInput(ActivityKind::Other, "one"));
  const std::int64_t first_id = page().entries.at(0).id;
  EventLog log(core().events());
  ASSERT_TRUE(core().clear_activity());
  EXPECT_EQ(log.drain_json(), std::vector<std::string>{R"({"event":"activityCleared"})"});
  const ActivityPage empty = page();
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_FALSE(empty.next_before_id);
  core().log_activity(ActivityInput(ActivityKind::Other, "two"));
  EXPECT_GT(page().entries.at(0).id, first_id);

  core().lock();
  log.drain();
  EXPECT_EQ(core().clear_activity().error(), CoreError::locked());
  EXPECT_EQ(core().list_activity(ActivityQuery{}).error(), CoreError::locked());
  EXPECT_TRUE(log.drain_json(EventKind::ActivityCleared).empty());
}

}  // namespace
}  // namespace qor::engine_test
