// Auto-lock after idle time and the daily prune, on a manual clock.

#include "qor/engine/housekeeping.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "support/engine_fixture.hpp"
#include "support/process.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kDayMs = 86'400'000;

class Housekeeping : public EngineTest {
 protected:
  bool unlocked() { return core().vault_status().is_unlocked(); }
  std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch()).count();
  }
  void log_aged(std::string summary, std::int64_t age_ms) {
    ActivityInput input(ActivityKind::Other, std::move(summary));
    input.at = now_ms() - age_ms;
    core().log_activity(std::move(input));
  }
  std::vector<std::string> summaries() {
    ActivityQuery query;
    query.limit = 1000;
    auto page = core().list_activity(query);
    EXPECT_TRUE(page);
    std::vector<std::string> out;
    if (page) {
      for (const auto& entry : page->entries) out.push_back(entry.summary);
    }
    return out;
  }
  // A file in a host folder of the default log folder, named as the log
  // writer names them and last written `age` before the engine's clock.
  std::filesystem::path plant_log(std::string_view name, std::chrono::hours age) {
    const std::filesystem::path path = dir_ / "session-logs" / "web" / name;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(test::write_file(path, "[2023-10-01 10:00:00.000] old output\n"));
    const auto written = clock_->system_now() - age;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(written));
    return path;
  }
};

TEST_F(Housekeeping, LocksAfterTheIdleMinutesAndActivityPostponesIt) {
  unlock_quick_vault();
  set_settings([](AppSettings& s) { s.auto_lock_minutes = 15; });
  EventLog log(core().events());

  clock_->advance(899s);
  core().auto_lock_check();
  EXPECT_TRUE(unlocked());
  core().note_activity();  // the user is back at 899 s
  clock_->advance(899s);
  core().auto_lock_check();
  EXPECT_TRUE(unlocked());
  clock_->advance(1s);
  core().auto_lock_check();
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(log.drain_json(EventKind::VaultChanged),
            std::vector<std::string>{R"({"event":"vaultChanged","data":{"state":"locked","passwordRequired":true}})"});
}

TEST_F(Housekeeping, TimeAsleepCountsAsIdle) {
  unlock_quick_vault();
  set_settings([](AppSettings& s) { s.auto_lock_minutes = 15; });
  clock_->suspend(20min);  // the monotonic clock stands still; the boot clock does not
  core().auto_lock_check();
  EXPECT_FALSE(unlocked());
}

TEST_F(Housekeeping, NoIdleLimitNeverLocks) {
  unlock_quick_vault();
  for (std::optional<std::uint32_t> minutes : {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>()}) {
    set_settings([&](AppSettings& s) { s.auto_lock_minutes = minutes; });
    clock_->advance(24h * 30);
    core().auto_lock_check();
    EXPECT_TRUE(unlocked());
  }
}

TEST_F(Housekeeping, TheTaskTicksEveryTenSecondsFromTheStart) {
  unlock_quick_vault();
  set_settings([](AppSettings& s) { s.auto_lock_minutes = 1; });
  spawn_background(housekeeping_task(core()));
  auto sleeping = [&] { return test::wait_until([&] { return clock_->sleeper_count() == 1; }, 10s); };
  ASSERT_TRUE(sleeping()) << "the first tick runs at once, then the task sleeps";
  for (int t = 10; t <= 50; t += 10) {
    clock_->advance(10s);
    ASSERT_TRUE(sleeping());
    EXPECT_TRUE(unlocked()) << t << " s idle";
  }
  clock_->advance(10s);
  ASSERT_TRUE(sleeping());
  EXPECT_FALSE(unlocked()) << "locked on the tick at 60 s";
}

TEST_F(Housekeeping, PruneKeepsTheRetentionDays) {
  unlock_quick_vault();
  EventLog log(core().events());
  log_aged("fresh", 29 * kDayMs);
  log_aged("old", 31 * kDayMs);
  set_settings([](AppSettings& s) { s.activity_retention_days = 30; });
  log.drain();
  core().prune_old_records();
  EXPECT_EQ(summaries(), std::vector<std::string>{"fresh"});
  EXPECT_EQ(log.drain_json(EventKind::ActivityCleared).size(), 1u);

  core().prune_old_records();  // nothing left to delete: nothing is announced
  EXPECT_TRUE(log.drain_json(EventKind::ActivityCleared).empty());

  set_settings([](AppSettings& s) { s.activity_retention_days = 0; });
  log_aged("ancient", 3650 * kDayMs);
  core().prune_old_records();
  EXPECT_EQ(summaries().size(), 2u) << "0 keeps activity for ever";

  // Settings that do not read fall back to 90 days.
  ASSERT_TRUE((*core().store())->put_setting_text("app", "not json"));
  log_aged("89 days", 89 * kDayMs);
  core().prune_old_records();
  EXPECT_EQ(summaries(), (std::vector<std::string>{"89 days", "fresh"}));
}

TEST_F(Housekeeping, ThePruneWaitsForTheUnlockAndThenRunsDaily) {
  constexpr std::chrono::hours kOld = 31 * 24h;  // past the default 30 days of session logs
  const auto before_unlock = plant_log("2023-10-01_100000.log", kOld);
  const auto recent = plant_log("2023-11-01_100000.log", 24h);
  unlock_quick_vault();
  EXPECT_FALSE(std::filesystem::exists(before_unlock)) << "the unlock sweeps the session logs";
  EXPECT_TRUE(std::filesystem::exists(recent));
  set_settings([](AppSettings& s) { s.auto_lock_minutes = 0; });  // only the prune is watched here
  log_aged("89 days", 89 * kDayMs);
  core().lock();

  clock_->advance(48h);  // two days locked: ticks find nothing to prune
  const auto while_locked = plant_log("2023-10-02_100000.log", kOld);
  core().housekeeping_tick();
  EXPECT_TRUE(std::filesystem::exists(while_locked));

  EventLog log(core().events());
  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  EXPECT_FALSE(std::filesystem::exists(while_locked));
  EXPECT_TRUE(summaries().empty()) << "the 91-day-old entry went at the unlock";
  EXPECT_EQ(log.drain_json(EventKind::ActivityCleared).size(), 1u);

  log_aged("100 days", 100 * kDayMs);
  const auto daily = plant_log("2023-10-03_100000.log", kOld);
  clock_->advance(23h);
  core().housekeeping_tick();
  EXPECT_EQ(summaries().size(), 1u) << "not due yet";
  EXPECT_TRUE(std::filesystem::exists(daily));
  clock_->advance(1h);
  core().housekeeping_tick();
  EXPECT_TRUE(summaries().empty()) << "a day after the last prune";
  EXPECT_FALSE(std::filesystem::exists(daily));
  EXPECT_TRUE(std::filesystem::exists(recent)) << "now 4 days old";
}

TEST_F(Housekeeping, EveryTickLooksForADueBackup) {
  std::atomic<int> backups{0};
  auto backup = std::make_shared<StepModule>();
  backup->unlocked = [&](const std::shared_ptr<Store>&) { ++backups; };
  backup->ticked = [&] { ++backups; };
  StandIns stand_ins;
  stand_ins.trailing.push_back(backup);
  unlock_quick_vault("quick password", std::move(stand_ins));
  EXPECT_EQ(backups, 1) << "the unlock looks once";
  core().housekeeping_tick();
  core().lock();
  core().housekeeping_tick();
  EXPECT_EQ(backups, 3) << "also while locked; the backup task itself needs the store";
}

}  // namespace
}  // namespace qor::engine_test
