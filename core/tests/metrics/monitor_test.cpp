// The monitor against a real sshd: the POSIX probe runs on the server and
// its blocks become samples with real figures; a host key the monitor cannot
// confirm makes it wait, without asking, until a connection to the host is
// in the pool (a terminal), whose connection it then uses.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "qor/events/events.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/metrics/monitor.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keyed_sshd.hpp"
#include "support/tcp_relay.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

class MonitorTest : public test::KeyedSshdSuite<> {
 protected:
  void SetUp() override {
    KeyedSshdSuite<>::SetUp();
    if (HasFatalFailure()) return;
    runtime_.start();
    pool_ = ConnectionPool::create(runtime_.executor(), clock_);
    trusting_ = std::make_shared<KnownHostsVerifier>("");
    trusting_->add_line(sshd->endpoint().known_hosts_line());
    login_ = std::make_shared<SecretAuthenticator>();
    login_->set(std::nullopt, SecretAuthenticator::private_key(test::user_key().private_text));
    MetricsHub::Deps deps;
    deps.publish = [this](Event event) {
      std::lock_guard lock(mutex_);
      if (const auto* update = event.data<MetricsUpdate>()) samples_.push_back(update->sample);
    };
    deps.plan = [this](const std::vector<Uuid>&) -> tl::expected<MonitorPlan, CoreError> {
      std::lock_guard lock(mutex_);
      return plan_;
    };
    deps.monitor = [](std::shared_ptr<MetricsHub> hub, MonitorArgs args) {
      return metrics_loop(std::move(hub), std::move(args));
    };
    deps.clock = monitor_clock_ ? monitor_clock_ : clock_;
    deps.blocking = std::make_shared<BlockingPool>(2);
    deps.executor = [this] { return runtime_.executor(); };
    deps.connections = [this] { return pool_; };
    hub_ = MetricsHub::create(std::move(deps));
  }

  void TearDown() override {
    if (hub_) hub_->stop_all();
    if (pool_) {
      auto closed = asio::co_spawn(runtime_.executor(), pool_->close_all(), asio::use_future);
      closed.wait_for(10s);
    }
    runtime_.stop();
    KeyedSshdSuite<>::TearDown();
  }

  void plan_host(SshContext context) { plan_host(std::move(context), sshd->endpoint()); }
  void plan_host(SshContext context, const test::Endpoint& endpoint) {
    context.keepalive = 15s;
    MonitorTarget target{host_, "box", test::spec_for(endpoint, "box"), Thresholds{}};
    std::lock_guard lock(mutex_);
    plan_.targets = {target};
    plan_.foreground_secs = 2;
    plan_.background_secs = 2;
    plan_.context = std::move(context);
  }

  SshContext context(bool trusted) {
    SshContext c;
    c.host_keys = trusted ? std::static_pointer_cast<HostKeyVerifier>(trusting_)
                          : std::make_shared<KnownHostsVerifier>("");
    c.login = login_;
    return c;
  }

  void reconcile() {
    auto pass = asio::co_spawn(runtime_.executor(), hub_->reconcile(), asio::use_future);
    ASSERT_EQ(pass.wait_for(10s), std::future_status::ready);
  }

  // Waits for the sample after the first `after` that `pick` accepts.
  std::optional<MetricsSample> next_sample(std::size_t after, const std::function<bool(const MetricsSample&)>& pick,
                                           std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = after; i < samples_.size(); ++i) {
          if (pick(samples_[i])) return samples_[i];
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::size_t sample_count() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

  Runtime runtime_{2};
  std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
  // The monitors' clock when a test drives it; the connections keep the
  // system clock.
  std::shared_ptr<Clock> monitor_clock_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<KnownHostsVerifier> trusting_;
  std::shared_ptr<SecretAuthenticator> login_;
  std::shared_ptr<MetricsHub> hub_;
  Uuid host_ = Uuid::v4();
  std::mutex mutex_;
  MonitorPlan plan_;
  std::vector<MetricsSample> samples_;
};

TEST_F(MonitorTest, TheProbeGivesRealFigures) {
  plan_host(context(true));
  hub_->subscribe("test", {host_}, true);
  reconcile();
  auto first = next_sample(0, [](const MetricsSample&) { return true; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, SampleStatus::Up);
  EXPECT_EQ(first->probe_error, std::nullopt);
  EXPECT_EQ(first->os, "Linux");
  EXPECT_TRUE(first->latency_ms);
  ASSERT_TRUE(first->mem_total);
  EXPECT_GT(*first->mem_total, 0U);
  EXPECT_LE(*first->mem_used, *first->mem_total);
  EXPECT_TRUE(first->uptime_secs);
  EXPECT_TRUE(first->load);
  EXPECT_FALSE(first->cpu_percent);  // nothing to compare with yet
  EXPECT_TRUE(first->failed_services);
  // The next block compares with the first; a refresh asks for it at once.
  ASSERT_TRUE(hub_->refresh(host_));
  auto second = next_sample(1, [](const MetricsSample& s) { return s.cpu_percent.has_value(); });
  ASSERT_TRUE(second);
  EXPECT_GE(*second->cpu_percent, 0.0F);
  EXPECT_LE(*second->cpu_percent, 100.0F);
  auto metrics = hub_->get_metrics(std::vector<Uuid>{host_});
  ASSERT_EQ(metrics.size(), 1U);
  EXPECT_EQ(metrics[0].interval_secs, 2U);
  EXPECT_GE(metrics[0].history.size(), 2U);
}

TEST_F(MonitorTest, AnUnconfirmedHostKeyWaitsForATerminal) {
  plan_host(context(false));
  reconcile();
  auto waiting = next_sample(0, [](const MetricsSample&) { return true; });
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->probe_error, std::string(kNeedsHostKeyText));
  // The SSH port answers, so the host counts as up with a latency.
  EXPECT_EQ(waiting->status, SampleStatus::Up);
  EXPECT_TRUE(waiting->latency_ms);
  const std::size_t before = sample_count();
  auto again = next_sample(before, [](const MetricsSample&) { return true; });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->probe_error, std::string(kNeedsHostKeyText));

  // A terminal's connection, made with the user's confirmation, lands in
  // the pool under the host's key: the monitor's next cycle uses it.
  auto terminal = asio::co_spawn(runtime_.executor(),
                                 connect_leased(pool_, test::spec_for(sshd->endpoint(), "box"), context(true)),
                                 asio::use_future);
  ASSERT_EQ(terminal.wait_for(20s), std::future_status::ready);
  auto lease = terminal.get();
  ASSERT_TRUE(lease) << lease.error().message();
  auto running = next_sample(sample_count(), [](const MetricsSample& s) { return !s.probe_error.has_value(); });
  ASSERT_TRUE(running);
  EXPECT_EQ(running->os, "Linux");
  EXPECT_TRUE(running->mem_total);
}

// The monitors on a hand-driven clock, reaching the server through a relay
// that can hold every byte.
class StalledMonitorTest : public MonitorTest {
 protected:
  void SetUp() override {
    monitor_clock_ = manual_;
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    auto started = test::TcpRelay::start(sshd->host(), sshd->port());
    ASSERT_TRUE(started) << started.error();
    relay_.emplace(std::move(*started));
  }
  void TearDown() override {
    if (relay_) relay_->stall(false);
    MonitorTest::TearDown();
  }

  std::shared_ptr<ManualClock> manual_ = std::make_shared<ManualClock>();
  std::optional<test::TcpRelay> relay_;
};

TEST_F(StalledMonitorTest, AProbeThatStopsAnsweringIsDroppedAtTheBlockLimit) {
  const test::Endpoint endpoint = sshd->endpoint().via(relay_->host(), relay_->port());
  trusting_->add_line(endpoint.known_hosts_line());
  plan_host(context(true), endpoint);
  hub_->subscribe("test", {host_}, true);
  reconcile();
  auto first = next_sample(0, [](const MetricsSample&) { return true; });
  ASSERT_TRUE(first);
  ASSERT_EQ(first->probe_error, std::nullopt);

  // From here the host hears nothing. The monitor's clock goes on a second
  // at a time: its sleep ends after 2, its request is never answered, and
  // 20 seconds later the probe is given up (the sample then waits up to 2
  // seconds more for the port's greeting, which the relay holds as well).
  relay_->stall(true);
  const std::size_t before = sample_count();
  std::optional<MetricsSample> given_up;
  int seconds = 0;
  while (!given_up && seconds < 40) {
    manual_->advance(1s);
    ++seconds;
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex_);
    if (samples_.size() > before) given_up = samples_[before];
  }
  ASSERT_TRUE(given_up) << "no sample in " << seconds << " s";
  EXPECT_EQ(given_up->probe_error, "connection error: the probe stopped answering");
  EXPECT_GE(seconds, 22);
  // Steps the monitor was slow to follow only add to the count; a limit
  // counted from a later request would be 20 seconds out.
  EXPECT_LE(seconds, 32);
}

TEST(MonitorErrors, BackOffAndWaitingTexts) {
  MonitorState state(MonitorArgs{});
  const MonoTime now{std::chrono::seconds(100)};
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(monitor_connect_error_text(state, CoreError::connection("the probe exited"), now),
              "connection error: the probe exited");
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*state.retry_at - now));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s}));
  EXPECT_FALSE(state.needs_terminal);
  const auto retry = state.retry_at;
  EXPECT_EQ(monitor_connect_error_text(state, CoreError::host_key_rejected("unknown"), now), kNeedsHostKeyText);
  EXPECT_EQ(monitor_connect_error_text(state, CoreError::cancelled(), now), kNeedsLoginText);
  EXPECT_EQ(monitor_connect_error_text(state, CoreError::auth_failed("no"), now), kNeedsLoginText);
  EXPECT_EQ(state.retry_at, retry);  // back-off untouched
}

}  // namespace
}  // namespace qor
