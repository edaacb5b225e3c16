// A fleet run the program left running when it ended, closed at the next
// open: each host's result says what may have happened on the host.

#include <gtest/gtest.h>

#include "qor/fleet/fleet_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

using FleetInterruptedTest = StoreTest;

FleetHostResult result(std::uint32_t index, FleetHostStatus status, std::optional<std::int64_t> finished_at = {}) {
  FleetHostResult r;
  r.index = index;
  r.host_name = "host " + std::to_string(index);
  r.username = "bo";
  r.status = status;
  if (status != FleetHostStatus::Waiting) r.started_at = 1'000;
  r.finished_at = finished_at;
  return r;
}

TEST_F(FleetInterruptedTest, UnfinishedHostsSayWhetherTheirCommandMayHaveRun) {
  auto store = open_store(key_);
  struct Case {
    FleetHostStatus before;
    std::optional<std::int64_t> finished_at;
    FleetHostStatus after;
    std::optional<std::string> message;
    std::int64_t finished;
  };
  const std::vector<Case> cases{
      {FleetHostStatus::Waiting, {}, FleetHostStatus::Cancelled, "The app closed before this host finished", 9'000},
      {FleetHostStatus::Running, {}, FleetHostStatus::Cancelled,
       "The app closed before this host finished; the command may still have run on the host", 9'000},
      {FleetHostStatus::Checking, 5'000, FleetHostStatus::Cancelled,
       "The app closed before this host finished; the command may still have run on the host", 5'000},
      {FleetHostStatus::Succeeded, 4'000, FleetHostStatus::Succeeded, std::nullopt, 4'000},
  };
  FleetRunDetail run;
  run.summary.id = Uuid::v4();
  run.summary.started_at = 1'000;
  run.text = "uptime";
  // As the live run stores them: every host waiting at first, a started
  // one marked as it starts, a finished one saved whole.
  for (std::uint32_t i = 0; i < cases.size(); ++i) run.results.push_back(result(i, FleetHostStatus::Waiting));
  ASSERT_TRUE(insert_fleet_run(*store, run));
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    if (cases[i].before == FleetHostStatus::Waiting) continue;
    ASSERT_TRUE(mark_fleet_host_started(*store, run.summary.id, i, 1'000));
    if (cases[i].before != FleetHostStatus::Running) {
      ASSERT_TRUE(save_fleet_result(*store, run.summary.id, result(i, cases[i].before, cases[i].finished_at), ""));
    }
  }

  ASSERT_TRUE(cancel_interrupted_fleet_runs(*store, {}, 9'000));
  auto closed = get_fleet_run(*store, run.summary.id);
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(closed->summary.status, FleetRunStatus::Interrupted);
  ASSERT_EQ(closed->results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(closed->results[i].status, cases[i].after) << i;
    EXPECT_EQ(closed->results[i].message, cases[i].message) << i;
    EXPECT_EQ(closed->results[i].finished_at, cases[i].finished) << i;
  }
}

}  // namespace
}  // namespace qor::store_test
