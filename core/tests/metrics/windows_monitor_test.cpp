// The Windows probe's plumbing on a sandbox host whose account stands in
// for a Windows PowerShell account: the POSIX probe ends at once there, the
// platform detection says Windows, and the monitor starts the Windows probe
// on a second channel with the fixed launch line; the recorded answer is
// read as a Windows probe's header, block and "bye".

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "qor/base/base64.hpp"
#include "qor/events/events.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/metrics/monitor.hpp"
#include "qor/probes/windows_probe.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keyed_sshd.hpp"
#include "support/powershell_standin.hpp"
#include "support/sandbox_host.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

TEST(WindowsMonitor, TheWindowsProbeStartsAfterThePosixOneEnds) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto host = test::SandboxHost::start();
  ASSERT_TRUE(host) << host.error();
  auto standin = test::PowerShellStandIn::install(*host, "winmon", test::StandInShell::powershell,
                                                  std::string(windows_probe_bootstrap()), test::user_key().public_text);
  ASSERT_TRUE(standin) << standin.error();
  ASSERT_TRUE(standin->record({"os Windows\r\nver Windows Server 2022 (build 20348.1)\r\ncap native=1 wmi=1 services=yes\r\n"
                               "pace 2\r\nready\r\nstray warning\r\nt\r\nup 3600\r\n"
                               "mx 8589934592 2147483648 12884901888 4294967296\r\ndk C: 100 25\r\nsv windows\r\n"
                               "sf Spooler 1066 0 Print Spooler\r\n__end__\r\nbye\r\n",
                               "", 0}));

  Runtime runtime(2);
  runtime.start();
  auto clock = std::make_shared<SystemClock>();
  auto pool = ConnectionPool::create(runtime.executor(), clock);
  auto verifier = std::make_shared<KnownHostsVerifier>("");
  verifier->add_line(host->endpoint().known_hosts_line());
  auto login = std::make_shared<SecretAuthenticator>();
  login->set(std::nullopt, SecretAuthenticator::private_key(test::user_key().private_text));
  std::mutex mutex;
  std::vector<MetricsSample> samples;
  MonitorPlan plan;
  const Uuid id = Uuid::v4();
  plan.targets = {MonitorTarget{id, "win", test::spec_for(host->endpoint("winmon"), "win"), Thresholds{}}};
  plan.foreground_secs = plan.background_secs = 1;
  plan.context.host_keys = verifier;
  plan.context.login = login;
  MetricsHub::Deps deps;
  deps.publish = [&](Event event) {
    std::lock_guard lock(mutex);
    if (const auto* update = event.data<MetricsUpdate>()) samples.push_back(update->sample);
  };
  deps.plan = [&](const std::vector<Uuid>&) -> tl::expected<MonitorPlan, CoreError> { return plan; };
  deps.monitor = [](std::shared_ptr<MetricsHub> hub, MonitorArgs args) { return metrics_loop(std::move(hub), std::move(args)); };
  deps.clock = clock;
  deps.blocking = std::make_shared<BlockingPool>(2);
  deps.executor = [&] { return runtime.executor(); };
  deps.connections = [&] { return pool; };
  auto hub = MetricsHub::create(std::move(deps));
  auto pass = asio::co_spawn(runtime.executor(), hub->reconcile(), asio::use_future);
  ASSERT_EQ(pass.wait_for(60s), std::future_status::ready);

  std::optional<MetricsSample> got;
  for (int i = 0; i < 600 && !got; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    for (const MetricsSample& s : samples) {
      if (s.uptime_secs) got = s;
    }
  }
  hub->stop_all();
  std::string seen;
  {
    std::lock_guard lock(mutex);
    for (const MetricsSample& s : samples) seen += s.probe_error.value_or("(none)") + "\n";
  }
  ASSERT_TRUE(got) << seen;
  EXPECT_EQ(got->status, SampleStatus::Up);
  EXPECT_EQ(got->os, "Windows");
  EXPECT_EQ(got->os_version, "Windows Server 2022 (build 20348.1)");
  EXPECT_EQ(got->uptime_secs, 3600U);
  EXPECT_EQ(got->mem_used, 6442450944U);
  ASSERT_EQ(got->disks.size(), 1U);
  EXPECT_EQ(got->disks[0].used_bytes, 75U);
  ASSERT_TRUE(got->failed_services);
  EXPECT_EQ(got->failed_services->units, std::vector<std::string>{"Spooler"});
  EXPECT_EQ(got->probe_error, std::nullopt);
  // The probe's own output has no timing to read: the latency is the
  // connection's keep-alive, which the sandbox's sshd answers at once.
  ASSERT_TRUE(got->latency_ms) << "a Windows sample without latency";
  EXPECT_LT(*got->latency_ms, 5000U);
  // The script went out whole, after its preamble with the 2-second floor.
  auto script = standin->last_script();
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(*script, "$interval = 2\n$maxLife = 21600\n" + std::string(windows_probe_script()));

  auto closed = asio::co_spawn(runtime.executor(), pool->close_all(), asio::use_future);
  closed.wait_for(10s);
  runtime.stop();
}

}  // namespace
}  // namespace qor
