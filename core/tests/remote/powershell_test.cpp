#include <gtest/gtest.h>

#include "qor/winhost/detect.hpp"
#include "qor/winhost/powershell.hpp"
#include "remote_fixture.hpp"
#include "support/powershell_standin.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// The bootstrap as a Windows host must receive it, written out here on its
// own so that a change to the one the runner sends shows.
constexpr const char* kExpectedBootstrap =
    "$ProgressPreference='SilentlyContinue';try{[Console]::OutputEncoding=New-Object Text.UTF8Encoding $false}catch{};"
    "$s=[Console]::In.ReadLine();if(-not $s){[Console]::Error.WriteLine('no script on standard input');exit 90};"
    "& ([scriptblock]::Create([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($s))))";

class PowerShellRunTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static std::optional<PowerShellStandIn> ps;
    static std::optional<PowerShellStandIn> cmd;
    if (!ps) {
      auto made = PowerShellStandIn::install(host(), "winps", StandInShell::powershell, kExpectedBootstrap,
                                             user_key().public_text);
      ASSERT_TRUE(made) << made.error();
      ps.emplace(std::move(*made));
      auto made_cmd = PowerShellStandIn::install(host(), "wincmd", StandInShell::cmd, kExpectedBootstrap,
                                                 user_key().public_text);
      ASSERT_TRUE(made_cmd) << made_cmd.error();
      cmd.emplace(std::move(*made_cmd));
    }
    ps_ = &*ps;
    cmd_ = &*cmd;
  }
  PowerShellStandIn* ps_ = nullptr;
  PowerShellStandIn* cmd_ = nullptr;
};

TEST_F(PowerShellRunTest, ScriptTravelsIntactAndErrorsComeBackAsText) {
  const std::string script = "Write-Output 'Zo\u00eb \u00c5ngstr\u00f6m \u2014 \U0001F600'\n$x = 1";
  ASSERT_TRUE(ps_->forget_answer());
  auto echoed = env.run(run_powershell(target("winps"), PowerShellRequest{script, SecretBuffer(std::string_view("more\ninput")), 60s}));
  ASSERT_TRUE(echoed) << echoed.error().message() << host().log();
  EXPECT_EQ(echoed->exit_status, 0u);
  EXPECT_EQ(ps_->last_script(), script);
  EXPECT_EQ(ps_->last_input(), "more\ninput");

  ASSERT_TRUE(ps_->record({"line one\r\nline two\r\n",
                           "#< CLIXML\r\n<Objs Version=\"1.1.0.1\"><S S=\"Error\">the user O'Brien exists already_x000D__x000A_</S></Objs>",
                           30}));
  auto failed = env.run(run_powershell(target("winps"), PowerShellRequest{"Fail 30 'x'", std::nullopt, 60s}));
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(failed->exit_status, 30u);
  EXPECT_EQ(failed->out, "line one\nline two\n");
  EXPECT_EQ(failed->err, "the user O'Brien exists already\n");

  // No script line: the bootstrap's own refusal.
  auto empty = env.run(run_powershell(target("winps"), PowerShellRequest{"", std::nullopt, 60s}));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->exit_status, 90u);
  EXPECT_EQ(empty->err, "no script on standard input\n");
}

// One probe per connection: the answer is kept on the pooled connection and
// a later detection on it opens no channel.
TEST_F(PowerShellRunTest, DetectsPlatformOncePerConnection) {
  struct Case {
    const char* user;
    RemotePlatform expected;
  };
  for (const Case& c : {Case{"winps", {true, ShellKind::powershell}}, Case{"wincmd", {true, ShellKind::cmd}},
                        Case{"di", {false, ShellKind::posix}}}) {
    auto found = env.run(detect_remote_os(target(c.user, std::string("detect-") + c.user)));
    ASSERT_TRUE(found) << c.user << ": " << found.error().message();
    EXPECT_EQ(*found, c.expected) << c.user;
    auto pooled = env.pool->connections(std::string("host:detect-") + c.user);
    ASSERT_EQ(pooled.size(), 1u) << c.user;
    EXPECT_EQ(pooled.front()->platform(), c.expected) << c.user;
  }
  auto pooled = env.pool->connections("host:detect-di");
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_FALSE(pooled.front()->set_platform({true, ShellKind::cmd})) << "set once";

  // A stored answer is returned as it is: were the probe run, this POSIX
  // host would answer posix.
  auto preset_target = target("bo", "preset-bo");
  auto lease = env.run(connect_leased(env.pool, preset_target.spec, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  ASSERT_TRUE(lease->connection()->set_platform({true, ShellKind::cmd}));
  auto stored = env.run(detect_remote_os(preset_target));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (RemotePlatform{true, ShellKind::cmd}));
}

// A banner can only add Windows to a probe that settled nothing: a Linux
// host announcing "maintenance windows" stays POSIX.
TEST_F(PowerShellRunTest, BannerCountsOnlyWhenTheProbeIsInconclusive) {
  static std::optional<PowerShellStandIn> mute;
  if (!mute) {
    auto made = PowerShellStandIn::install(host(), "winmute", StandInShell::mute, kExpectedBootstrap,
                                           user_key().public_text);
    ASSERT_TRUE(made) << made.error();
    mute.emplace(std::move(*made));
  }
  ASSERT_TRUE(host().write_file("/etc/qor-banner", "Planned maintenance Windows: Sundays 02:00\n"));
  ASSERT_TRUE(host().write_file("/etc/ssh/sshd_config.d/10-banner.conf", "Banner /etc/qor-banner\n"));
  ASSERT_TRUE(host().reload_sshd());
  auto posix = env.run(detect_remote_os(target("di", "banner-di")));
  auto silent = env.run(detect_remote_os(target("winmute", "banner-mute")));
  ASSERT_EQ(host().run("rm -f /etc/ssh/sshd_config.d/10-banner.conf").exit_code, 0);
  ASSERT_TRUE(host().reload_sshd());
  ASSERT_TRUE(posix) << posix.error().message();
  ASSERT_TRUE(silent) << silent.error().message();
  auto pooled = env.pool->connections("host:banner-di");
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_EQ(pooled.front()->info().banner, "Planned maintenance Windows: Sundays 02:00");
  EXPECT_EQ(*posix, (RemotePlatform{false, ShellKind::posix}));
  EXPECT_EQ(*silent, (RemotePlatform{true, ShellKind::unknown}));
  // Without a banner the same silent answer says nothing of Windows.
  auto plain = env.run(detect_remote_os(target("winmute", "plain-mute")));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, (RemotePlatform{false, ShellKind::unknown}));
}

}  // namespace
}  // namespace qor::test
