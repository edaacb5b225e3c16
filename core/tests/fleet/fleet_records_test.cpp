// The run options' bounds and normalisation, the run's name, the counts
// and their summary, and the stored texts read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/fleet/fleet_records.hpp"
#include "qor/json/codec.hpp"

namespace qor {
namespace {

FleetRunOptions options_of(const std::string& json) {
  auto read = json::from_text<FleetRunOptions>(json);
  EXPECT_TRUE(read) << json;
  return read ? *read : FleetRunOptions{};
}

TEST(FleetOptions, NormaliseOrRefuseAtTheirBounds) {
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"{}", ""},
      {R"({"concurrency":64})", ""},
      {R"({"concurrency":65})", "run at most 64 hosts at once"},
      {R"({"mode":"parallel","batchSize":65})", "run at most 64 hosts at once"},
      {R"({"timeoutSecs":4})", "the time limit per host must be between 5 seconds and 24 hours"},
      {R"({"timeoutSecs":86401})", "the time limit per host must be between 5 seconds and 24 hours"},
      {R"({"timeoutSecs":5})", ""},
      {R"({"timeoutSecs":86400})", ""},
      {R"({"mode":"rolling","healthCheck":")" + std::string(100'000, 'x') + "\"}", "the health check is too long"},
      {R"({"mode":"parallel","healthCheck":")" + std::string(100'000, 'x') + "\"}", ""},
  };
  for (const Case& c : cases) {
    auto validated = validate_fleet_options(options_of(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(validated) << c.json.substr(0, 80);
    } else {
      ASSERT_FALSE(validated) << c.json.substr(0, 80);
      EXPECT_EQ(validated.error().message(), c.error);
    }
  }
  auto zeros = validate_fleet_options(options_of(R"({"concurrency":0,"batchSize":0,"timeoutSecs":0,"healthCheck":"   "})"));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(*zeros, FleetRunOptions{});
  EXPECT_EQ(json::to_json(*zeros),
            R"({"sudo":"none","mode":"parallel","concurrency":8,"batchSize":1,"stopOnFailure":true,"healthCheck":null,"timeoutSecs":300})");
  EXPECT_FALSE(json::from_text<FleetRunOptions>(R"({"sudo":"storedpassword"})"));
  EXPECT_EQ(options_from_text("not json"), FleetRunOptions{});
}

TEST(FleetRunName, IsTheTrimmedNameOrTheTextsFirstLine) {
  EXPECT_EQ(fleet_run_name(std::string(250, 'n'), "x"), std::string(200, 'n'));
  EXPECT_EQ(fleet_run_name("  ", "\n\n   uptime -p  \ndf -h\n"), "uptime -p…");
  EXPECT_EQ(fleet_run_name("", "uname -a"), "uname -a");
  EXPECT_EQ(fleet_run_name(" ", " \n "), "");
  EXPECT_EQ(fleet_output_preview(std::string(130, 'c')), std::string(120, 'c') + "…");
}

TEST(FleetCounts, DeriveFromResultsAndSummarise) {
  std::vector<FleetHostResult> results(6);
  const FleetHostStatus statuses[] = {FleetHostStatus::Error,    FleetHostStatus::TimedOut,
                                      FleetHostStatus::HealthCheckFailed, FleetHostStatus::Checking,
                                      FleetHostStatus::Succeeded, FleetHostStatus::Skipped};
  for (std::size_t i = 0; i < results.size(); ++i) results[i].status = statuses[i];
  const FleetCounts counts = counts_from_results(results);
  EXPECT_EQ(counts, (FleetCounts{6, 0, 1, 1, 3, 0, 1}));
  EXPECT_EQ(counts_summary_text(FleetCounts{}), "0 succeeded");
  EXPECT_EQ(counts_summary_text(FleetCounts{5, 0, 0, 1, 2, 0, 2}), "1 succeeded, 2 failed, 2 not run");

  EXPECT_EQ(counts_from_text(R"({"total":1,"waiting":0,"running":0,"succeeded":1,"failed":0,"cancelled":0,"skipped":0,"extra":9})"),
            (FleetCounts{1, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(counts_from_text(R"({"total":1,"waiting":0,"running":0,"succeeded":1,"failed":0,"cancelled":0})"), FleetCounts{});
  EXPECT_EQ(counts_from_text("{}"), FleetCounts{});
  EXPECT_EQ(counts_from_text("[3,0,0,2,1,0,0]"), (FleetCounts{3, 0, 0, 2, 1, 0, 0}));
  EXPECT_EQ(run_status_from("exploded"), FleetRunStatus::Interrupted);
  EXPECT_EQ(host_status_from("exploded"), FleetHostStatus::Cancelled);
}

TEST(FleetRecords, WriteEveryKeyWithNulls) {
  FleetHostResult result;
  result.exit_code = 0;
  EXPECT_EQ(json::to_json(result),
            R"({"index":0,"hostId":null,"hostName":"","accountId":null,"accountLabel":null,"username":"","status":"waiting","exitCode":0,"startedAt":null,"finishedAt":null,"message":null,"preview":"","outputBytes":0,"truncated":false})");
}

}  // namespace
}  // namespace qor
