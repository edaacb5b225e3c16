// The hub on its own: planning, intervals and restarts, history, levels and
// alerts. Monitors here are stand-ins that only note their start and stop;
// the real monitor runs against sandbox hosts in monitor_test.cpp.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qor/events/events.hpp"
#include "qor/health/health_state.hpp"
#include "qor/metrics/host_platforms.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

struct Published {
  std::mutex mutex;
  std::vector<MetricsUpdate> updates;
  std::vector<MetricAlert> alerts;
  std::vector<HostHealth> health;
};

struct MonitorLog {
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
};

struct StopNote {
  std::shared_ptr<MonitorLog> log;
  ~StopNote() { ++log->stopped; }
};

class MetricsHubTest : public ::testing::Test {
 protected:
  MetricsHubTest() : runtime_(2) {
    runtime_.start();
    MetricsHub::Deps deps;
    deps.publish = [published = published_](Event event) {
      std::lock_guard lock(published->mutex);
      if (const auto* update = event.data<MetricsUpdate>()) published->updates.push_back(*update);
      if (const auto* alert = event.data<MetricAlert>()) published->alerts.push_back(*alert);
      if (const auto* health = event.data<HealthUpdated>()) published->health.push_back(health->health);
    };
    health_ = std::make_shared<HealthState>(deps.publish);
    deps.health = health_;
    deps.plan = [this](const std::vector<Uuid>& wanted) -> tl::expected<MonitorPlan, CoreError> {
      std::lock_guard lock(plan_mutex_);
      last_wanted_ = wanted;
      if (!plan_) return tl::unexpected(CoreError::locked());
      return *plan_;
    };
    deps.monitor = [log = monitors_, clock = clock_](std::shared_ptr<MetricsHub>, MonitorArgs) -> asio::awaitable<void> {
      ++log->started;
      StopNote note{log};
      co_await clock->sleep_for(std::chrono::hours(1000));
    };
    deps.clock = clock_;
    deps.blocking = std::make_shared<BlockingPool>(2);
    deps.executor = [this] { return runtime_.executor(); };
    deps.connections = [] { return nullptr; };
    hub_ = MetricsHub::create(std::move(deps));
  }
  ~MetricsHubTest() override {
    hub_->stop_all();
    std::this_thread::sleep_for(50ms);
    runtime_.stop();
  }

  void reconcile() {
    auto pass = asio::co_spawn(runtime_.executor(), hub_->reconcile(), asio::use_future);
    ASSERT_EQ(pass.wait_for(60s), std::future_status::ready);
    pass.get();
  }

  void set_plan(std::optional<MonitorPlan> plan) {
    std::lock_guard lock(plan_mutex_);
    plan_ = std::move(plan);
  }

  static MonitorTarget target(const Uuid& id, std::string name, std::uint16_t port = 22,
                              std::optional<Thresholds> thresholds = Thresholds{}) {
    ConnectSpec spec;
    spec.pool_key = "host:" + id.to_string();
    spec.label = name;
    spec.address = "127.0.0.1";
    spec.port = port;
    return MonitorTarget{id, std::move(name), spec, std::move(thresholds)};
  }

  MetricsSample sample(const Uuid& id, std::int64_t at_ms, SampleStatus status) {
    MetricsSample s;
    s.host_id = id;
    s.at_ms = at_ms;
    s.status = status;
    return s;
  }

  // Generous: the monitors start and stop on the runtime's threads, which
  // a busy machine may keep waiting for seconds.
  bool wait_for(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    return done();
  }

  Runtime runtime_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Published> published_ = std::make_shared<Published>();
  std::shared_ptr<MonitorLog> monitors_ = std::make_shared<MonitorLog>();
  std::shared_ptr<HealthState> health_;
  std::shared_ptr<MetricsHub> hub_;
  std::mutex plan_mutex_;
  std::optional<MonitorPlan> plan_;
  std::vector<Uuid> last_wanted_;
};

TEST_F(MetricsHubTest, PlanningStartsChangesAndStopsMonitors) {
  const Uuid a = Uuid::v4();
  const Uuid b = Uuid::v4();
  MonitorPlan plan;
  plan.foreground_secs = 1;  // below the floor: 2 s
  plan.background_secs = 60;
  plan.targets = {target(a, "alpha"), target(b, "beta")};
  set_plan(plan);

  hub_->subscribe("tab-1", {a}, true);
  hub_->subscribe("tab-2", {a, b}, false);
  reconcile();
  EXPECT_EQ(last_wanted_.size(), 3U);  // every client's list, repeats kept
  ASSERT_TRUE(wait_for([&] { return monitors_->started == 2; }));
  auto metrics = hub_->get_metrics(std::vector<Uuid>{b, a, a, Uuid::v4()});
  ASSERT_EQ(metrics.size(), 3U);
  EXPECT_EQ(metrics[0].interval_secs, 60U);
  EXPECT_EQ(metrics[1].interval_secs, 2U);  // foreground wins
  EXPECT_FALSE(metrics[1].latest);

  // The foreground client leaves: the interval changes in place.
  hub_->subscribe("tab-1", {}, true);
  reconcile();
  EXPECT_EQ(hub_->get_metrics(std::vector<Uuid>{a})[0].interval_secs, 60U);
  EXPECT_EQ(monitors_->started, 2);
  EXPECT_EQ(monitors_->stopped, 0);

  // A changed connection restarts the monitor; a host out of the plan stops.
  plan.targets = {target(a, "alpha", 2222)};
  set_plan(plan);
  reconcile();
  ASSERT_TRUE(wait_for([&] { return monitors_->started == 3 && monitors_->stopped == 2; }));
  EXPECT_EQ(hub_->get_metrics(std::nullopt).size(), 1U);
  EXPECT_TRUE(hub_->refresh(a));
  EXPECT_EQ(hub_->refresh(b).error().message(), "not found: that host is not being monitored");

  // No plan (a locked vault): every monitor stops, the host data stays.
  hub_->record_sample(sample(a, 1000, SampleStatus::Up));
  set_plan(std::nullopt);
  reconcile();
  ASSERT_TRUE(wait_for([&] { return monitors_->stopped == 3; }));
  auto kept = hub_->get_metrics(std::vector<Uuid>{a});
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].interval_secs, 0U);
  EXPECT_TRUE(kept[0].latest);
}

TEST_F(MetricsHubTest, LockStopsEveryMonitor) {
  MonitorPlan plan;
  for (int i = 0; i < 5; ++i) plan.targets.push_back(target(Uuid::v4(), "h" + std::to_string(i)));
  set_plan(plan);
  reconcile();
  ASSERT_TRUE(wait_for([&] { return monitors_->started == 5; }));
  hub_->on_locked();
  ASSERT_TRUE(wait_for([&] { return monitors_->stopped == 5; }));
  EXPECT_FALSE(hub_->monitors_running());
  // A sample a monitor was still handing over when the lock came is dropped:
  // nothing is published after the lock.
  hub_->record_sample(sample(plan.targets[0].host_id, 10, SampleStatus::Up));
  std::lock_guard lock(published_->mutex);
  EXPECT_TRUE(published_->updates.empty());
}

TEST_F(MetricsHubTest, HistoryKeepsAnHour) {
  const Uuid a = Uuid::v4();
  MonitorPlan plan;
  plan.targets = {target(a, "alpha", 22, std::nullopt)};
  set_plan(plan);
  reconcile();
  hub_->record_sample(sample(a, 0, SampleStatus::Up));
  hub_->record_sample(sample(a, 1, SampleStatus::Up));
  hub_->record_sample(sample(a, 3'600'001, SampleStatus::Up));
  auto history = hub_->get_metrics(std::vector<Uuid>{a})[0].history;
  ASSERT_EQ(history.size(), 2U);  // 1 ms is exactly an hour older: kept
  EXPECT_EQ(history[0].at_ms, 1);
  // A host without thresholds never alerts, and an unplanned one is dropped.
  hub_->record_sample(sample(a, 3'600'002, SampleStatus::Down));
  hub_->record_sample(sample(Uuid::v4(), 5, SampleStatus::Down));
  std::lock_guard lock(published_->mutex);
  EXPECT_TRUE(published_->alerts.empty());
  EXPECT_EQ(published_->updates.size(), 4U);
  EXPECT_FALSE(published_->updates.back().point.up);
}

// What fleet runs read to pick a host's shell before they reach it: the
// system each host's latest sample named, nothing for a host whose latest
// sample named none or that was never sampled.
TEST_F(MetricsHubTest, SeenPlatformsAreWhatEachLatestSampleNamed) {
  const Uuid windows = Uuid::v4();
  const Uuid linux_host = Uuid::v4();
  const Uuid went_down = Uuid::v4();
  const Uuid never = Uuid::v4();
  MonitorPlan plan;
  plan.targets = {target(windows, "w"), target(linux_host, "l"), target(went_down, "d"), target(never, "n")};
  set_plan(plan);
  reconcile();
  auto named = [&](const Uuid& id, std::int64_t at, std::optional<std::string> os) {
    MetricsSample s = sample(id, at, os ? SampleStatus::Up : SampleStatus::Down);
    s.os = std::move(os);
    hub_->record_sample(std::move(s));
  };
  named(windows, 1, "Windows");
  named(linux_host, 1, "Linux");
  named(went_down, 1, "Linux");
  named(went_down, 2, std::nullopt);

  EXPECT_EQ(sampled_host_platforms(hub_)->seen_platforms(),
            (std::map<Uuid, std::string>{{windows, "Windows"}, {linux_host, "Linux"}}));
}

TEST_F(MetricsHubTest, AlertsOnLevelChanges) {
  const Uuid a = Uuid::v4();
  Thresholds thresholds;
  thresholds.cpu_warn = 50.0F;
  MonitorPlan plan;
  plan.targets = {target(a, "alpha", 22, thresholds)};
  set_plan(plan);
  reconcile();
  auto up = [&](std::int64_t at, std::optional<float> cpu) {
    MetricsSample s = sample(a, at, SampleStatus::Up);
    s.cpu_percent = cpu;
    return s;
  };
  hub_->record_sample(up(1, 10.0F));                           // first sample, all ok: nothing
  hub_->record_sample(up(2, 60.0F));                           // cpu warning
  hub_->record_sample(up(3, 61.0F));                           // unchanged
  hub_->record_sample(sample(a, 4, SampleStatus::Down));       // status critical
  hub_->record_sample(sample(a, 5, SampleStatus::Unknown));    // no checks
  hub_->record_sample(up(6, 10.0F));                           // back: ok, cpu ok
  std::lock_guard lock(published_->mutex);
  ASSERT_EQ(published_->alerts.size(), 4U);
  EXPECT_EQ(published_->alerts[0].metric, "cpu");
  EXPECT_EQ(published_->alerts[0].level, AlertLevel::Warning);
  EXPECT_EQ(published_->alerts[0].message, "alpha: CPU at 60%");
  EXPECT_FALSE(published_->alerts[0].notify);
  EXPECT_EQ(published_->alerts[1].metric, "status");
  EXPECT_EQ(published_->alerts[1].message, "alpha is not responding");
  EXPECT_TRUE(published_->alerts[1].notify);
  EXPECT_EQ(published_->alerts[2].message, "alpha is responding again");
  EXPECT_TRUE(published_->alerts[2].notify);
  EXPECT_EQ(published_->alerts[3].metric, "cpu");
  EXPECT_EQ(published_->alerts[3].level, AlertLevel::Ok);
  EXPECT_EQ(published_->alerts[3].at_ms, 6);
}

TEST(MetricLevels, Table) {
  const Thresholds d;
  auto up = [] {
    MetricsSample s;
    s.status = SampleStatus::Up;
    return s;
  };
  auto checks = [&](const MetricsSample& s, const Thresholds& t = Thresholds{}) {
    return evaluate_metric_levels("web", s, t);
  };
  EXPECT_EQ(checks(up()), (std::vector<LevelCheck>{{"status", AlertLevel::Ok, "web is responding"}}));
  struct CpuCase {
    float cpu;
    AlertLevel level;
    const char* text;
  };
  for (const CpuCase& c : std::vector<CpuCase>{{95.0F, AlertLevel::Critical, "web: CPU at 95%"},
                                               {94.99F, AlertLevel::Warning, "web: CPU at 95%"},
                                               {79.99F, AlertLevel::Ok, "web: CPU at 80%"},
                                               {82.5F, AlertLevel::Warning, "web: CPU at 82%"},
                                               {83.5F, AlertLevel::Warning, "web: CPU at 84%"}}) {
    MetricsSample s = up();
    s.cpu_percent = c.cpu;
    auto list = checks(s);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[1], (LevelCheck{"cpu", c.level, c.text})) << c.cpu;
  }
  Thresholds no_crit;
  no_crit.cpu_crit.reset();
  MetricsSample hot = up();
  hot.cpu_percent = 99.0F;
  EXPECT_EQ(checks(hot, no_crit)[1].level, AlertLevel::Warning);

  MetricsSample full = up();
  full.mem_total = 4ULL << 30;
  full.mem_used = 3ULL << 30;
  full.disks = {{"/", 100, 40}, {"/data", 100, 92}, {"/zero", 0, 0}};
  full.latency_ms = 1000;
  auto list = checks(full);
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[1], (LevelCheck{"memory", AlertLevel::Ok, "web: memory at 75%"}));
  EXPECT_EQ(list[2], (LevelCheck{"disk", AlertLevel::Critical, "web: disk /data at 92%"}));
  EXPECT_EQ(list[3], (LevelCheck{"latency", AlertLevel::Critical, "web: latency 1000 ms"}));
  MetricsSample down = full;
  down.status = SampleStatus::Down;
  EXPECT_EQ(checks(down), (std::vector<LevelCheck>{{"status", AlertLevel::Critical, "web is not responding"}}));
  MetricsSample unknown = full;
  unknown.status = SampleStatus::Unknown;
  EXPECT_TRUE(checks(unknown).empty());
}

// A host may report more used than there is: such figures are bad data,
// never an alert, and no percentage leaves the range 0 to 100 on the way
// to text (a float beyond 64 bits made an integer is undefined).
TEST(MetricLevels, ImpossibleFiguresAreBadDataAndNoAlert) {
  static constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void(ProbeReading&)> reading;
    const char* probe_error;  // null: none
    std::vector<LevelCheck> checks;
  };
  const std::vector<Case> cases = {
      {"memory used above total",
       [](ProbeReading& r) {
         r.mem_total = 1ULL << 30;
         r.mem_used = kHuge;
       },
       "invalid data: memory used above total", {{"status", AlertLevel::Ok, "web is responding"}}},
      {"a disk used far above its size beside a sound one",
       [](ProbeReading& r) {
         r.disks = {{"/huge", 1024, kHuge / 1024}, {"/data", 100, 95}};
       },
       "invalid data: disk /huge used above its size",
       {{"status", AlertLevel::Ok, "web is responding"}, {"disk", AlertLevel::Critical, "web: disk /data at 95%"}}},
      {"swap and memory both wrong",
       [](ProbeReading& r) {
         r.mem_total = 10;
         r.mem_used = 11;
         r.swap_total = 0;
         r.swap_used = 1;
       },
       "invalid data: memory used above total; swap used above total", {{"status", AlertLevel::Ok, "web is responding"}}},
      {"a CPU figure out of range is held to 100%", [](ProbeReading& r) { r.cpu_percent = 1e30F; }, nullptr,
       {{"status", AlertLevel::Ok, "web is responding"}, {"cpu", AlertLevel::Critical, "web: CPU at 100%"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeReading reading;
    c.reading(reading);
    MetricsSample sample;
    sample.status = SampleStatus::Up;
    sample.take_reading(reading);
    if (c.probe_error) {
      EXPECT_EQ(sample.probe_error, c.probe_error);
    } else {
      EXPECT_FALSE(sample.probe_error);
    }
    EXPECT_EQ(evaluate_metric_levels("web", sample, Thresholds{}), c.checks);
    EXPECT_FALSE(HistoryPoint::of(sample).mem_percent);
  }
  // Figures that reach the levels without the reading's check are passed
  // over there too.
  MetricsSample raw;
  raw.status = SampleStatus::Up;
  raw.mem_total = 1;
  raw.mem_used = kHuge;
  raw.disks = {{"/huge", 1, kHuge}};
  EXPECT_EQ(evaluate_metric_levels("web", raw, Thresholds{}),
            (std::vector<LevelCheck>{{"status", AlertLevel::Ok, "web is responding"}}));
}

}  // namespace
}  // namespace qor
