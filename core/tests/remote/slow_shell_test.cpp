// A host whose shell is slow to start any command: the platform probe's own
// limit passes (on the manual clock) while the shell still starts. A second
// probe is asked before the detection fails, the failure says that it was
// the probe, and a fleet run takes the platform from the server's
// identification without running the probe at all.

#include <gtest/gtest.h>

#include <thread>

#include "qor/fleet/fleet_host.hpp"
#include "qor/winhost/detect.hpp"
#include "remote_fixture.hpp"
#include "support/manual_time.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// The login shell holds every command while the gate file exists, and notes
// each start first, so a test knows the command is waiting on the host.
constexpr const char* kGatedShell =
    "#!/bin/sh\n"
    "echo start >>/tmp/qor-slow-starts\n"
    "while [ -e /tmp/qor-slow-gate ]; do sleep 0.05; done\n"
    "exec /bin/sh \"$@\"\n";

class SlowShellTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static bool installed = false;
    if (!installed) {
      ASSERT_TRUE(host().write_file("/usr/local/bin/qor-slow-shell", kGatedShell, "0755"));
      ASSERT_TRUE(host().add_user("slow", kSudoPassword, "/usr/local/bin/qor-slow-shell"));
      ASSERT_TRUE(host().authorize_key("slow", user_key().public_text));
      installed = true;
    }
    ASSERT_EQ(host().run("rm -f /tmp/qor-slow-starts; touch /tmp/qor-slow-gate").exit_code, 0);
  }
  void TearDown() override {
    if (remote_sandbox().host) host().run("rm -f /tmp/qor-slow-gate");
  }

  int starts() {
    const auto counted = host().run("cat /tmp/qor-slow-starts 2>/dev/null | wc -l");
    return std::atoi(counted.out.c_str());
  }
  // Waits (in real time) until the shell has started `n` commands.
  bool wait_for_starts(int n) {
    for (int i = 0; i < 400; ++i) {
      if (starts() >= n) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  void open_gate() { ASSERT_EQ(host().run("rm -f /tmp/qor-slow-gate").exit_code, 0); }
  // Moves the clock past the probe's limit once the command waits on the host.
  void pass_probe_limit(int started) {
    ASSERT_TRUE(wait_for_starts(started)) << host().log();
    ASSERT_TRUE(settle(*env.manual));
    env.manual->advance(kShellProbeTimeout + 1s);
  }
};

// A probe that misses its limit is asked once more: a shell that answers the
// second time gives the platform; one that misses both fails in the probe's
// own words, not as a command of the user's that timed out.
TEST_F(SlowShellTest, ProbeIsAskedTwiceAndItsFailureSaysSo) {
  struct Case {
    const char* label;
    int limits_passed;
  };
  for (const Case& c : {Case{"slow-once", 1}, Case{"slow-twice", 2}}) {
    ASSERT_EQ(host().run("rm -f /tmp/qor-slow-starts; touch /tmp/qor-slow-gate").exit_code, 0);
    auto future = env.start(detect_remote_os(target("slow", c.label)));
    for (int i = 1; i <= c.limits_passed; ++i) pass_probe_limit(i);
    if (c.limits_passed == 1) {
      ASSERT_TRUE(wait_for_starts(2)) << c.label << ": no second probe";
      open_gate();
    }
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << c.label;
    auto found = future.get();
    if (c.limits_passed == 1) {
      ASSERT_TRUE(found) << c.label << ": " << found.error().message();
      EXPECT_EQ(*found, (RemotePlatform{false, ShellKind::posix}));
    } else {
      ASSERT_FALSE(found) << c.label;
      EXPECT_EQ(found.error().message(),
                "connection error: could not tell the host's system within 20 s: its shell did not answer a test "
                "command (asked 2 times)");
      auto pooled = env.pool->connections(std::string("host:") + c.label);
      ASSERT_EQ(pooled.size(), 1u);
      EXPECT_EQ(pooled.front()->platform(), std::nullopt) << "a failed detection stores nothing";
    }
  }
}

// The fleet's host step on the same host: the server names itself a Debian
// build in its identification line, so no probe runs, and the 20 seconds
// that pass while the shell starts the script's copy are no failure (the
// copy has its own, longer limit).
TEST_F(SlowShellTest, FleetRunTakesThePlatformFromTheServersIdentification) {
  auto resolved = std::make_shared<ResolvedTarget>();
  resolved->check.host_name = "slow host";
  resolved->check.username = "slow";
  resolved->connect = target("slow", "slow-fleet").spec;
  auto output = std::make_shared<RunOutput>();
  FleetHostEnv fleet{env.pool, env.context, nullptr, nullptr, false};
  auto future = env.start(run_fleet_host(fleet, resolved, output, CancellationToken{}, "echo ran-$((6*7))", true));
  pass_probe_limit(1);
  open_gate();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  const HostRunOutcome outcome = future.get();
  EXPECT_EQ(outcome.kind, HostRunOutcome::Kind::Finished) << outcome.message;
  EXPECT_EQ(outcome.exit_status, 0u) << outcome.message;
  EXPECT_EQ(output->text(), "ran-42\n");
  auto pooled = env.pool->connections("host:slow-fleet");
  ASSERT_FALSE(pooled.empty());
  ASSERT_TRUE(pooled.front()->info().identification);
  EXPECT_TRUE(pooled.front()->info().identification->starts_with("SSH-2.0-OpenSSH_"))
      << *pooled.front()->info().identification;
}

// The fleet's steps before the script wait for a slow shell as long as
// the run's own limit allows: a server that names no system (as RHEL's,
// Fedora's and Arch's do) leaves the platform to the probe, and a shell
// that takes over a minute to start is still no failure of the probe or of
// the script's copy; only the step's own limit, the run's, is.
class SlowFleetHost : public SlowShellTest {
 protected:
  // sshd's identification without Debian's addition: "SSH-2.0-OpenSSH_9.2p1".
  void bare_identification(bool bare) {
    const std::string file = "/etc/ssh/sshd_config.d/qor-bare.conf";
    ASSERT_EQ(host().run(bare ? "echo 'DebianBanner no' >" + file : "rm -f " + file).exit_code, 0);
    ASSERT_TRUE(host().reload_sshd()) << host().log();
  }
  std::future<HostRunOutcome> start_run(const std::string& label, std::chrono::seconds step_limit,
                                        std::shared_ptr<RunOutput> output, CancellationToken stop = {}) {
    auto resolved = std::make_shared<ResolvedTarget>();
    resolved->check.host_name = "slow host";
    resolved->check.username = "slow";
    resolved->connect = target("slow", label).spec;
    FleetHostEnv fleet{env.pool, env.context, nullptr, nullptr, false, step_limit};
    return env.start(run_fleet_host(fleet, resolved, output, stop, "echo ran-$((6*7))", true));
  }
  std::string identification(const std::string& label) {
    auto pooled = env.pool->connections("host:" + label);
    if (pooled.empty() || !pooled.front()->info().identification) return "(none)";
    return *pooled.front()->info().identification;
  }
  // Real time to see the command wait on the host, then `by` on the clock.
  void pass(std::chrono::seconds by) {
    ASSERT_TRUE(wait_for_starts(1)) << host().log();
    ASSERT_TRUE(settle(*env.manual));
    env.manual->advance(by);
    ASSERT_TRUE(settle(*env.manual));
  }
};

TEST_F(SlowFleetHost, ASlowShellIsAwaitedWithinTheRunsLimit) {
  for (const bool bare : {true, false}) {
    SCOPED_TRACE(bare ? "a server that names no system: the probe waits" : "a Debian server: the copy waits");
    bare_identification(bare);
    ASSERT_EQ(host().run("rm -f /tmp/qor-slow-starts; touch /tmp/qor-slow-gate").exit_code, 0);
    auto output = std::make_shared<RunOutput>();
    auto future = start_run(bare ? "slow-bare" : "slow-debian", 300s, output);
    // Past the probe's 20 s asked twice and the copy's former 60 s.
    for (int i = 0; i < 3; ++i) pass(25s);
    EXPECT_EQ(starts(), 1) << "the waiting step was given up and asked again";
    open_gate();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    const HostRunOutcome outcome = future.get();
    EXPECT_EQ(outcome.kind, HostRunOutcome::Kind::Finished) << outcome.message;
    EXPECT_EQ(outcome.exit_status, 0u) << outcome.message;
    EXPECT_EQ(output->text(), "ran-42\n");
    const std::string named = identification(bare ? "slow-bare" : "slow-debian");
    EXPECT_EQ(named.find("Debian") == std::string::npos, bare) << named;
  }
  bare_identification(false);
}

// When the step's limit does pass, or the run stops it, the host's text
// says which step it was.
TEST_F(SlowFleetHost, AStepThatDoesNotFinishSaysWhichItWas) {
  bare_identification(false);
  auto copy = start_run("slow-copy", 30s, std::make_shared<RunOutput>());
  pass(31s);
  // The runner stops what it started through the same slow shell.
  ASSERT_TRUE(wait_for_starts(2)) << host().log();
  open_gate();
  ASSERT_EQ(copy.wait_for(60s), std::future_status::ready) << identification("slow-copy") << " starts " << starts();
  const HostRunOutcome copied = copy.get();
  EXPECT_EQ(copied.kind, HostRunOutcome::Kind::Error);
  EXPECT_EQ(copied.message, "Could not copy the script to the host: the command did not finish within 30 seconds");

  bare_identification(true);
  ASSERT_EQ(host().run("rm -f /tmp/qor-slow-starts; touch /tmp/qor-slow-gate").exit_code, 0);
  CancellationToken stop;
  auto probe = start_run("slow-probe", 300s, std::make_shared<RunOutput>(), stop);
  ASSERT_TRUE(wait_for_starts(1)) << host().log();
  stop.cancel();
  open_gate();
  ASSERT_EQ(probe.wait_for(60s), std::future_status::ready);
  const HostRunOutcome stopped = probe.get();
  EXPECT_EQ(stopped.kind, HostRunOutcome::Kind::Cancelled);
  EXPECT_EQ(stopped.message, "while telling the host's system (its shell had not answered)");
  bare_identification(false);
}

}  // namespace
}  // namespace qor::test
