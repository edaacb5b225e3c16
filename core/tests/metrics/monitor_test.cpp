// The monitor against a real sshd: the POSIX probe runs on the server and
// its blocks become samples with real figures; a host key the monitor cannot
// confirm makes it wait, without asking, until a connection to the host is
// in the pool (a terminal), whose connection it then uses; a host that stops
// answering in the middle of a block is reported, backed off from and
// picked up again; an account that logs in with a password nobody saved
// waits for a terminal the same way.

#include <gtest/gtest.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <thread>
#include <utility>

#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/metrics/monitor.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "qor/store/store.hpp"
#include "support/keyed_sshd.hpp"
#include "support/manual_time.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "support/sshd_api_fixture.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"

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
      if (const auto* alert = event.data<MetricAlert>()) alerts_.push_back(*alert);
    };
    deps.plan = [this](const std::vector<Uuid>&) -> tl::expected<MonitorPlan, CoreError> {
      std::lock_guard lock(mutex_);
      return plan_;
    };
    deps.monitor = [](std::shared_ptr<MetricsHub> hub, MonitorArgs args) {
      return metrics_loop(std::move(hub), std::move(args));
    };
    deps.clock = clock_;
    deps.blocking = blocking_;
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
    // Countdowns still asleep on a manual clock hold the pool, which holds
    // the clock: run them out so they end before the runtime does.
    if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock_)) {
      for (int i = 0; i < 50 && manual->sleeper_count() > 0; ++i) {
        manual->advance(1h);
        std::this_thread::sleep_for(20ms);
      }
    }
    runtime_.stop();
    KeyedSshdSuite<>::TearDown();
  }

  void plan_host(SshContext context, std::optional<test::Endpoint> endpoint = std::nullopt) {
    context.keepalive = 15s;
    MonitorTarget target{host_, "box", test::spec_for(endpoint.value_or(sshd->endpoint()), "box"), Thresholds{}};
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
    ASSERT_EQ(pass.wait_for(60s), std::future_status::ready);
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
  std::shared_ptr<BlockingPool> blocking_ = std::make_shared<BlockingPool>(2);
  // Tests that time the monitor's limits set a ManualClock before SetUp.
  std::shared_ptr<Clock> clock_ = std::make_shared<SystemClock>();
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<KnownHostsVerifier> trusting_;
  std::shared_ptr<SecretAuthenticator> login_;
  std::shared_ptr<MetricsHub> hub_;
  Uuid host_ = Uuid::v4();
  std::mutex mutex_;
  MonitorPlan plan_;
  std::vector<MetricsSample> samples_;
  std::vector<MetricAlert> alerts_;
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
  ASSERT_EQ(terminal.wait_for(60s), std::future_status::ready);
  auto lease = terminal.get();
  ASSERT_TRUE(lease) << lease.error().message();
  auto running = next_sample(sample_count(), [](const MetricsSample& s) { return !s.probe_error.has_value(); });
  ASSERT_TRUE(running);
  EXPECT_EQ(running->os, "Linux");
  EXPECT_TRUE(running->mem_total);
}

// The monitor on a clock the test moves, reaching the server through a
// relay that can hold every byte and stop listening, or at a sandbox host.
class TimedMonitorTest : public MonitorTest {
 protected:
  TimedMonitorTest() { clock_ = manual_; }

  // Time moves only once the monitor has settled into its wait.
  void advance(Clock::duration d) {
    EXPECT_TRUE(test::settle(*manual_));
    manual_->advance(d);
  }
  // The status alerts raised since the last call, as level and message.
  std::vector<std::pair<AlertLevel, std::string>> status_alerts() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<AlertLevel, std::string>> raised;
    for (const MetricAlert& alert : std::exchange(alerts_, {})) {
      if (alert.metric == "status") raised.emplace_back(alert.level, alert.message);
    }
    return raised;
  }

  std::shared_ptr<ManualClock> manual_ = std::make_shared<ManualClock>();
};

// The host stops answering while the monitor waits for a block: after the
// block's 20 s the probe counts as stopped, and the port's answer decides
// between up and down. Once the host answers again, the monitor starts a
// new probe after its 10 s back-off.
TEST_F(TimedMonitorTest, AProbeThatStopsAnsweringIsDroppedAndStartedAgainOnceTheHostAnswers) {
  struct Case {
    const char* name;
    bool port_closed;  // the SSH port refuses connections too
    SampleStatus status;
    bool latency;
    std::vector<std::pair<AlertLevel, std::string>> alerts_when_lost;
    std::vector<std::pair<AlertLevel, std::string>> alerts_when_back;
  };
  const Case cases[] = {
      {"probe stalled", false, SampleStatus::Up, true, {}, {}},
      {"host gone",
       true,
       SampleStatus::Down,
       false,
       {{AlertLevel::Critical, "box is not responding"}},
       {{AlertLevel::Ok, "box is responding again"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = test::TcpRelay::start(sshd->host(), sshd->port());
    ASSERT_TRUE(started) << started.error();
    test::TcpRelay relay = std::move(*started);
    const test::Endpoint endpoint = sshd->endpoint().via(relay.host(), relay.port());
    trusting_->add_line(endpoint.known_hosts_line());
    host_ = Uuid::v4();
    plan_host(context(true), endpoint);
    hub_->subscribe("test", {host_}, true);
    reconcile();
    auto running = next_sample(sample_count(), [&](const MetricsSample& s) { return s.host_id == host_; });
    ASSERT_TRUE(running);
    ASSERT_EQ(running->probe_error, std::nullopt);
    status_alerts();

    relay.stall(true);
    if (c.port_closed) relay.refuse(true);
    advance(2s);  // the interval: the next block is asked for
    std::size_t before = sample_count();
    advance(kPosixBlockLimit - 100ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(sample_count(), before) << "gave up on the block early";
    manual_->advance(100ms);
    // With the port open, the latency check waits 2 s for the server's
    // first bytes, which the relay holds.
    if (!c.port_closed) advance(2s);
    auto lost = next_sample(before, [&](const MetricsSample& s) { return s.host_id == host_; }, 10s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->probe_error, "connection error: the probe stopped answering");
    EXPECT_EQ(lost->status, c.status);
    EXPECT_EQ(lost->latency_ms.has_value(), c.latency);
    EXPECT_FALSE(lost->mem_total);
    EXPECT_EQ(status_alerts(), c.alerts_when_lost);

    relay.stall(false);
    relay.refuse(false);
    // Back off 10 s from the failure: the samples in between say so, and the
    // next start brings the figures back.
    std::vector<MetricsSample> after;
    for (int cycle = 0; cycle < 8; ++cycle) {
      before = sample_count();
      advance(2s);
      auto next = next_sample(before, [&](const MetricsSample& s) { return s.host_id == host_; }, 10s);
      ASSERT_TRUE(next) << cycle;
      after.push_back(*next);
      if (!next->probe_error) break;
      EXPECT_EQ(next->probe_error, "waiting to reconnect") << cycle;
      EXPECT_EQ(next->status, SampleStatus::Up) << cycle;
    }
    // The cycle that lost the probe began 20 s before it gave up; the new
    // probe starts 10 s after that.
    EXPECT_EQ(after.back().at_ms - lost->at_ms, 30'000);
    EXPECT_EQ(after.back().probe_error, std::nullopt);
    EXPECT_EQ(after.back().status, SampleStatus::Up);
    EXPECT_EQ(after.back().os, "Linux");
    EXPECT_TRUE(after.back().mem_total);
    EXPECT_EQ(status_alerts(), c.alerts_when_back);
    hub_->stop_all();
  }
}

// An account that logs in with a password which is not saved: the monitor,
// which never asks, says that it waits for a terminal, and tries nothing
// more on its own. Once a terminal has logged in (the user typing the
// password at its question), the monitor's next cycle starts the probe over
// that terminal's connection.
TEST_F(TimedMonitorTest, APasswordOnlyAccountWaitsForATerminalWithoutAsking) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto host = test::SandboxHost::start({.password_login = true});
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(host->add_user("alice", "correct battery"));
  auto dir = test::TempDir::create("qor-monitor");
  ASSERT_TRUE(dir) << dir.error();
  std::array<std::byte, kDataKeyBytes> data_key{};
  data_key.fill(std::byte{0x5a});
  auto store = Store::open(*dir / "qorvane.db", DataKey(data_key), *dir / "backups");
  ASSERT_TRUE(store) << store.error().message();
  engine_test::trust_host_keys(**store, host->host(), host->port(), host->host_keys());
  EventBus bus;
  EventBus::Receiver questions = bus.subscribe();
  auto asked = [&] {
    std::vector<PromptRequest> prompts;
    while (auto event = questions.try_recv()) {
      if (const auto* prompt = event->data<PromptRequest>()) prompts.push_back(*prompt);
    }
    return prompts;
  };
  // The contexts the engine makes: the monitors' with the questions nobody
  // is there to answer, a terminal's with those of its window.
  auto unattended = PromptRegistry::create(bus, clock_, true);
  auto window = PromptRegistry::create(bus, clock_, false);
  const test::Endpoint endpoint = host->endpoint("alice");
  plan_host(make_ssh_context(LoginContext{*store, unattended, std::nullopt, std::nullopt, blocking_}, 15s), endpoint);
  hub_->subscribe("test", {host_}, true);
  reconcile();

  // Each cycle connects to the SSH port for the latency; only a login
  // would name the user.
  auto logins_tried = [&] {
    const std::string log = host->log();
    const std::string_view mark = "authenticating user alice";
    std::size_t count = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
  };
  std::size_t first_logins = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    const std::size_t before = sample_count();
    if (cycle == 1) first_logins = logins_tried();
    if (cycle > 0) advance(2s);
    auto waiting = next_sample(before, [](const MetricsSample&) { return true; }, 20s);
    ASSERT_TRUE(waiting) << cycle;
    EXPECT_EQ(waiting->probe_error, std::string(kNeedsLoginText)) << cycle;
    EXPECT_EQ(waiting->status, SampleStatus::Up) << cycle;
  }
  EXPECT_EQ(asked().size(), 0u) << "the monitor asked for the password";
  EXPECT_EQ(first_logins, 1u) << host->log();
  EXPECT_EQ(logins_tried(), first_logins) << "the monitor tried again on its own";
  EXPECT_FALSE(pool_->has_connection(test::spec_for(endpoint, "box").pool_key));

  // A terminal asks its window; the answer logs it in, and its connection
  // stays in the pool.
  const Uuid session = Uuid::v4();
  auto terminal = asio::co_spawn(
      runtime_.executor(),
      connect_leased(pool_, test::spec_for(endpoint, "box"),
                     make_ssh_context(LoginContext{*store, window, session, "window-1", blocking_}, 15s)),
      asio::use_future);
  std::vector<PromptRequest> prompts;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (auto& prompt : asked()) prompts.push_back(std::move(prompt));
        return !prompts.empty();
      },
      20s));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].session_id, session);
  PromptResponse::Secret typed{};
  typed.value.emplace(std::string_view("correct battery"));
  ASSERT_TRUE(window->respond(prompts[0].id, PromptResponse{std::move(typed)}));
  ASSERT_EQ(terminal.wait_for(60s), std::future_status::ready);
  auto lease = terminal.get();
  ASSERT_TRUE(lease) << lease.error().message() << host->log();

  const std::size_t before = sample_count();
  advance(2s);
  auto running = next_sample(before, [](const MetricsSample&) { return true; }, 20s);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->probe_error, std::nullopt);
  EXPECT_EQ(running->os, "Linux");
  EXPECT_TRUE(running->mem_total);
  EXPECT_EQ(asked().size(), 0u);
  hub_->stop_all();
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
