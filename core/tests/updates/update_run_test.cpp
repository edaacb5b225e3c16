// The pieces of an update run that need no host: the output splitter, the
// one lock that gives a host to one run, the script texts and the plans.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qor/fleet/run_output.hpp"
#include "qor/updates/update_check.hpp"
#include "qor/updates/update_run.hpp"
#include "updates/update_host_check.hpp"
#include "engine/modules/updates/updates_module.hpp"

namespace qor {
namespace {

struct Split {
  std::shared_ptr<RunOutput> capture = std::make_shared<RunOutput>();
  UpdateOutputSplitter splitter;
  explicit Split(bool crlf = false) : splitter(capture, crlf) {}
};

TEST(UpdateOutputSplitter, KeepsMarkerLinesOutOfTheCaptureAcrossPieces) {
  Split s;
  s.splitter.push(0, "Reading lists\n@@qor:man");
  s.splitter.push(1, "W: a warning\n");
  s.splitter.push(0, "ager apt-get\nDone\n");
  EXPECT_EQ(s.splitter.markers(), "@@qor:manager apt-get\n");
  EXPECT_EQ(s.capture->text(), "Reading lists\n[stderr] W: a warning\nDone\n");
}

TEST(UpdateOutputSplitter, WindowsLineEndsLoseTheirCarriageReturn) {
  Split windows(true);
  windows.splitter.push(0, "@@qor:result install\r\nInstalled\r\n");
  EXPECT_EQ(windows.splitter.markers(), "@@qor:result install\n");
  EXPECT_EQ(windows.capture->text(), "Installed\n");
  Split posix;
  posix.splitter.push(0, "@@qor:bootid x\r\n");
  EXPECT_EQ(posix.splitter.markers(), "@@qor:bootid x\r\n");
}

// Bytes without a line end pass once more than the limit is pending; a
// marker line is held no longer than any other, so a host that prints
// "@@qor:" and then endless bytes cannot grow the pending buffer.
TEST(UpdateOutputSplitter, CapsPendingBytesMarkerLinesIncluded) {
  const struct {
    std::string start;
    std::size_t length;
    bool passed;
  } cases[] = {
      {"", UpdateOutputSplitter::kPendingLimit, false},
      {"", UpdateOutputSplitter::kPendingLimit + 1, true},
      {"@@qor:", UpdateOutputSplitter::kPendingLimit, false},
      {"@@qor:", UpdateOutputSplitter::kPendingLimit + 1, true},
  };
  for (const auto& c : cases) {
    Split s;
    const std::string bytes = c.start + std::string(c.length - c.start.size(), 'x');
    s.splitter.push(0, bytes.substr(0, 100));
    s.splitter.push(0, bytes.substr(100));
    EXPECT_EQ(s.capture->total() == bytes.size(), c.passed) << c.start << " " << c.length;
    EXPECT_EQ(s.splitter.markers(), "") << c.start << " " << c.length;
  }
}

TEST(UpdateOutputSplitter, TheMarkerBufferStopsAtItsLimit) {
  Split s;
  const std::string line = "@@qor:upd " + std::string(1000, 'k') + "\n";
  for (int i = 0; i < 300; ++i) s.splitter.push(0, line);
  // Lines are taken while the buffer holds less than 256 KiB: 260 of them.
  EXPECT_EQ(s.splitter.markers().size(), 260 * line.size());
  EXPECT_EQ(s.capture->total(), 0u);
}

// The two streams of an install reach the splitter in no fixed order: a
// whole stderr before the last of stdout must still leave apt's closing
// errors and dpkg's failed package in the tail the failure is named from.
TEST(UpdateOutputSplitter, TheTailKeepsAptsErrorsWhateverOrderTheStreamsArriveIn) {
  const std::string out_head = "Setting up qor-fail (2.0) ...\ndpkg: error processing package qor-fail (--configure):\n";
  std::string out_rest;
  for (std::size_t i = 2; i < UpdateOutputSplitter::kTailLines; ++i) out_rest += "Setting up qor-" + std::to_string(i) + " (1.1) ...\n";
  const std::string err = "W: Invalid 'Date' entry\nE: Sub-process /usr/bin/dpkg returned an error code (1)\n";
  const std::string want =
      "apt-get failed (exit status 100): E: Sub-process /usr/bin/dpkg returned an error code (1); dpkg could not finish "
      "qor-fail";
  const std::vector<std::vector<std::pair<int, std::string>>> orders{
      {{0, out_head}, {0, out_rest}, {1, err}},
      {{1, err}, {0, out_head}, {0, out_rest}},
      {{0, out_head}, {1, err}, {0, out_rest}},
  };
  for (std::size_t n = 0; n < orders.size(); ++n) {
    Split s;
    s.splitter.push(0, "@@qor:manager apt-get\n");
    for (const auto& [stream, bytes] : orders[n]) s.splitter.push(stream, bytes);
    EXPECT_EQ(posix_install_failure_text(100, s.splitter.markers(), s.splitter.tail()), want) << "order " << n;
  }
}

// Starts that race for the same hosts: each host ends in exactly one run.
TEST(UpdateRegistries, EachHostIsClaimedByOneRun) {
  UpdateRegistries registries;
  const std::vector<Uuid> hosts{Uuid::v4(), Uuid::v4(), Uuid::v4()};
  std::vector<Uuid> runs(8);
  for (Uuid& run : runs) run = Uuid::v4();
  std::atomic<std::size_t> claimed{0};
  std::vector<std::thread> threads;
  for (const Uuid& run : runs) {
    threads.emplace_back([&, run] { claimed += hosts.size() - registries.claim_for_run(run, hosts).size(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed.load(), hosts.size());
  const Uuid owner = *registries.host_activity(hosts[0]).second;
  registries.release_host(Uuid::v4(), hosts[0]);  // another run's release leaves it
  EXPECT_TRUE(registries.in_run(hosts[0]));
  registries.release_host(owner, hosts[0]);
  EXPECT_FALSE(registries.in_run(hosts[0]));
  for (const Uuid& run : runs) registries.release_run(run);
  for (const Uuid& host : hosts) EXPECT_FALSE(registries.busy(host));
}

TEST(UpdateScripts, EveryScriptStartsWithThePrelude) {
  const std::string prelude(posix_script_prelude());
  EXPECT_EQ(posix_install_script(UpdateScope::Security).rfind("SCOPE=security\nQOR_SECURITY=''\nQOR_KEPT=''\n" + prelude, 0),
            0u);
  EXPECT_EQ(posix_install_script(UpdateScope::All).rfind("SCOPE=all\n" + prelude, 0), 0u);
  // The chosen security updates ride in front, one quoted word per list.
  SecuritySelection chosen;
  chosen.install = {"qor-fix", "qor-both"};
  chosen.kept_back = {"qor-broken"};
  EXPECT_EQ(posix_install_script(UpdateScope::Security, chosen)
                .rfind("SCOPE=security\nQOR_SECURITY='qor-fix\nqor-both'\nQOR_KEPT='qor-broken'\n" + prelude, 0),
            0u);
  EXPECT_EQ(posix_reboot_script().rfind(prelude, 0), 0u);
  EXPECT_EQ(posix_check_script().rfind(prelude, 0), 0u);
  EXPECT_EQ(posix_boot_id_script(), prelude + "M \"bootid $(bootid)\"\n");
}

TEST(UpdateScripts, InstallTextsByManagerAndScope) {
  const struct {
    PackageManager manager;
    std::string security, all;
  } cases[] = {
      {PackageManager::Dnf, "dnf -y upgrade --refresh --security", "dnf -y upgrade --refresh"},
      {PackageManager::Yum, "yum -y update --security", "yum -y update"},
      {PackageManager::Zypper, "zypper -n patch --category security", "zypper -n update"},
      {PackageManager::Pacman, "pacman -Syu --noconfirm", "pacman -Syu --noconfirm"},
      {PackageManager::Apk, "apk upgrade", "apk upgrade"},
      {PackageManager::FreebsdPkg, "pkg upgrade -y; freebsd-update fetch install",
       "pkg upgrade -y; freebsd-update fetch install"},
      {PackageManager::WindowsUpdate,
       "Windows Update Agent (one-time SYSTEM task): download and install security updates",
       "Windows Update Agent (one-time SYSTEM task): download and install all updates (no drivers, previews or "
       "feature updates)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_command_text(c.manager, UpdateScope::Security), c.security);
    EXPECT_EQ(install_command_text(c.manager, UpdateScope::All), c.all);
  }
  EXPECT_NE(install_command_text(PackageManager::Apt, UpdateScope::Security).find("--only-upgrade install <security updates>"),
            std::string::npos);
}

TEST(UpdatePlans, RebootPlanFromTheRequest) {
  const struct {
    UpdateScope scope;
    RebootChoice choice;
    RebootPlan::Kind kind;
    std::string_view text;
  } cases[] = {
      {UpdateScope::All, RebootChoice::Never, RebootPlan::Kind::Never, "no reboot"},
      {UpdateScope::Security, RebootChoice::IfRequired, RebootPlan::Kind::IfRequired, "reboot if required"},
      {UpdateScope::All, RebootChoice::Always, RebootPlan::Kind::Always, "reboot"},
      {UpdateScope::RebootOnly, RebootChoice::Never, RebootPlan::Kind::Always, "reboot"},
  };
  for (const auto& c : cases) {
    const RebootPlan plan = reboot_plan_for(c.scope, c.choice);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(reboot_plan_text(plan), c.text);
  }
}

TEST(ScheduledChecks, LoginsThatWouldAskGetSentences) {
  const std::string login =
      "The scheduled check could not log in without asking (a password, key passphrase or second factor is needed). "
      "Use Check now, which can ask, or store the password";
  const std::string keys =
      "The scheduled check does not confirm host keys. Use Check now, or open a terminal to this host, to confirm "
      "its host key";
  const struct {
    std::string_view error;
    std::optional<std::string> text;
  } cases[] = {
      {"cancelled", login},
      {"  Cancelled ", login},
      {"cancelled by the user", std::nullopt},
      {"host key rejected: the key changed", keys},
      {"host key rejected", keys},
      {"host key", std::nullopt},
      {"connection error: refused", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scheduled_check_error_text(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace qor
