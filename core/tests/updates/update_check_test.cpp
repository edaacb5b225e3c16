// The check's marker output and its reading, from recorded script output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/updates/update_check.hpp"

namespace qor {
namespace {

using Lines = std::vector<std::string>;

TEST(MarkerOutput, SectionsAndFacts) {
  const MarkerOutput out = parse_marker_output(
      "dropped\n@@qor:begin list\na\n\nb\r\n@@qor:end list 100\r\r\nbetween\n"
      "@@qor:reboot   yes  linux-image  \n@@qor:done\n@@qor:empty \n@@qor:\n"
      "@@qor:begin refresh\nx\ny");
  ASSERT_NE(out.section("list"), nullptr);
  EXPECT_EQ(out.section("list")->lines, (Lines{"a", "", "b"}));
  EXPECT_EQ(out.section("list")->exit_status, 100);
  ASSERT_NE(out.section("refresh"), nullptr);  // killed mid-command: lines kept, no status
  EXPECT_EQ(out.section("refresh")->lines, (Lines{"x", "y"}));
  EXPECT_FALSE(out.section("refresh")->exit_status);
  ASSERT_EQ(out.markers.size(), 4u);
  EXPECT_EQ(out.markers[0], (std::pair<std::string, std::string>{"reboot", "yes  linux-image"}));
  EXPECT_EQ(out.markers[1], (std::pair<std::string, std::string>{"done", ""}));
  EXPECT_EQ(out.markers[2], (std::pair<std::string, std::string>{"empty", ""}));
  EXPECT_EQ(out.markers[3], (std::pair<std::string, std::string>{"", ""}));
}

TEST(MarkerOutput, StatusWordsAndMismatchedEnds) {
  const struct {
    const char* word;
    std::optional<std::int32_t> status;
  } cases[] = {{"-1", -1}, {"+3", 3}, {"x", std::nullopt}, {"", std::nullopt}, {"12345678901", std::nullopt},
               {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"+-3", std::nullopt}};
  for (const auto& c : cases) {
    const MarkerOutput out = parse_marker_output(std::string("@@qor:end s ") + c.word + "\n");
    ASSERT_NE(out.section("s"), nullptr) << c.word;
    EXPECT_EQ(out.section("s")->exit_status, c.status) << c.word;
  }
  const MarkerOutput lost = parse_marker_output("@@qor:begin a\nx\n@@qor:begin b\ny\n@@qor:end b 0\n");
  EXPECT_EQ(lost.section("a"), nullptr);
  EXPECT_EQ(lost.section("b")->lines, Lines{"y"});
  const MarkerOutput crossed = parse_marker_output("@@qor:begin a\nx\n@@qor:end b 0\n");
  EXPECT_EQ(crossed.section("a")->lines, Lines{"x"});
  EXPECT_FALSE(crossed.section("a")->exit_status);
  EXPECT_TRUE(crossed.section("b")->lines.empty());
  EXPECT_EQ(crossed.section("b")->exit_status, 0);
  const MarkerOutput twice = parse_marker_output("@@qor:begin a\n1\n@@qor:end a 0\n@@qor:begin a\n2\n@@qor:end a 1\n");
  EXPECT_EQ(twice.section("a")->lines, Lines{"2"});
}

TEST(AptList, ListingAndSimulationLines) {
  const std::vector<PendingPackage> packages = parse_update_list({
      "WARNING: apt does not have a stable CLI interface. Use with caution in scripts.",
      "Listing...",
      "openssl/stable-security,stable 3.0.15-1~deb12u1 amd64 [upgradable from: 3.0.14-1~deb12u2]",
      "  tzdata/stable-updates 2024b-0+deb12u1 all [upgradable from: 2024a-0+deb12u1]",
      "qor-demo/local 2.0 all [upgradable from: 1.0",
      "plain/security 1 all [upgradable from: 0]",
      "notupgradable/stable 1 all",
      "/odd 1 all upgradable from",
      "Inst libc6 [2.36-9] (2.36-9+deb12u4 Debian-Security:12/stable-security [amd64])",
      "Inst newpkg (1.2 Debian:12/stable [all])",
      "Inst bad [with space] (1.0 x)",
      "Inst noparen [1]",
  });
  ASSERT_EQ(packages.size(), 7u);
  EXPECT_EQ(packages[0], (PendingPackage{"openssl", "3.0.14-1~deb12u2", "3.0.15-1~deb12u1", true, "stable-security,stable"}));
  EXPECT_EQ(packages[1], (PendingPackage{"tzdata", "2024a-0+deb12u1", "2024b-0+deb12u1", false, "stable-updates"}));
  EXPECT_EQ(packages[2], (PendingPackage{"qor-demo", std::nullopt, "2.0", false, "local"}));
  EXPECT_TRUE(packages[3].security);  // a suite named exactly "security"
  EXPECT_EQ(packages[4], (PendingPackage{"libc6", "2.36-9", "2.36-9+deb12u4", true, "Debian-Security:12/stable-security"}));
  EXPECT_EQ(json::to_json(packages[5]), json::to_json(PendingPackage{"newpkg", std::nullopt, "1.2", false, "Debian:12/stable"}));
  EXPECT_EQ(packages[6].name, "bad");
  EXPECT_FALSE(packages[6].current);  // a space inside the brackets is no version
}

// Whatever a host prints before the first "/" is taken as a name only when
// it is a package name; the rest could reach apt-get as options, patterns
// or markup.
TEST(AptList, NamesThatAreNoPackageNamesAreLeftOut) {
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {"libc6", true},        {"g++-12", true},          {"libstdc++6:i386", true}, {"python3.11", true},
      {"0ad", true},          {"-oAPT::Get::Show-Versions=1", false},               {"*", false},
      {"a;touch${IFS}x", false}, {"<img>", false},         {"Upper", false},
      {"x", false},           {"x:amd64", false},        {"name:", false},          {"a:b:c", false},
      {"name:amd_64", false}, {".hidden", false},        {"$(id)", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rejected;
    const auto listed = parse_update_list({c.name + "/stable-security 1.1 all [upgradable from: 1.0]"}, &rejected);
    const auto simulated = parse_update_list({"Inst " + c.name + " [1.0] (1.1 Debian:12/stable-security [all])"});
    EXPECT_EQ(listed.size(), c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(simulated.size(), c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(rejected, c.taken ? Lines{} : Lines{c.name});
  }
}

TEST(CheckTexts, SummariesAndSudoRefusals) {
  EXPECT_EQ(output_summary("\nWARNING: apt does not have a stable CLI interface.\n  one \n\ntwo\nthree\nfour\n"),
            "one / two / three");
  const std::string line(120, 'x');
  const std::string cut = output_summary(line + "\n" + line + "\n" + line + "\n" + line + "\n" + line);
  EXPECT_EQ(cut, std::string(120, 'x') + " / " + std::string(120, 'x') + " / " + std::string(54, 'x') + "\u2026");

  EXPECT_EQ(find_sudo_refusal("Hit:1 http://deb\n  sudo: a password is required  \n"), "sudo: a password is required");
  EXPECT_EQ(find_sudo_refusal("Sorry, user admin is not allowed to execute '/usr/bin/apt-get' as root"),
            "Sorry, user admin is not allowed to execute '/usr/bin/apt-get' as root");
  EXPECT_EQ(find_sudo_refusal("sudo: apt-get: command not found"), "sudo: apt-get: command not found");
  EXPECT_FALSE(find_sudo_refusal("E: Could not open lock file - open (13: Permission denied)"));

  EXPECT_EQ(section_failure_text("apt-get update", MarkerSection{{"E: Failed to fetch", "E: Some index files"}, 100}),
            "apt-get update failed (exit status 100): E: Failed to fetch / E: Some index files");
  EXPECT_EQ(section_failure_text("apk version", MarkerSection{{}, std::nullopt}), "apk version failed");
}

std::string apt_run(std::string_view refresh, std::optional<int> refresh_status, std::string_view list,
                    std::string_view tail = "@@qor:reboot no\n@@qor:done\n") {
  std::string out =
      "@@qor:os Linux\n@@qor:name Debian GNU/Linux 12 (bookworm)\n@@qor:kernel 6.1.0-18-amd64\n"
      "@@qor:manager apt-get\n@@qor:bootid 3c1f0a34-6f2e-4b5e-9a43-2a1f3e5d6c7b\n@@qor:begin refresh\n";
  out += refresh;
  out += "@@qor:end refresh " + (refresh_status ? std::to_string(*refresh_status) : std::string()) + "\n";
  out += "@@qor:begin list\n";
  out += list;
  out += "@@qor:end list 0\n";
  out += tail;
  return out;
}

constexpr std::string_view kList =
    "Listing...\nopenssl/stable-security 3.0.15 amd64 [upgradable from: 3.0.14]\n"
    "tzdata/stable-updates 2024b all [upgradable from: 2024a]\n";

TEST(CheckUpdates, AptRunsAndTheirFailures) {
  const PosixCheckResult good = check_updates(apt_run("Hit:1 local\n", 0, kList), "", 0);
  EXPECT_FALSE(good.outcome.error);
  EXPECT_EQ(good.outcome.manager, PackageManager::Apt);
  EXPECT_EQ(good.outcome.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(good.outcome.kernel, "6.1.0-18-amd64");
  EXPECT_EQ(good.boot_id, "3c1f0a34-6f2e-4b5e-9a43-2a1f3e5d6c7b");
  ASSERT_EQ(good.outcome.packages.size(), 2u);
  EXPECT_EQ(good.outcome.security, 1u);
  EXPECT_FALSE(good.outcome.reboot_required);

  const PosixCheckResult stale = check_updates(apt_run("E: Failed to fetch x\n", 100, kList), "", 0);
  EXPECT_EQ(stale.outcome.error, "apt-get update failed (exit status 100): E: Failed to fetch x");
  EXPECT_EQ(stale.outcome.packages.size(), 2u);  // the list still reads
  EXPECT_EQ(stale.outcome.security, 1u);

  const PosixCheckResult refused = check_updates(
      apt_run("sudo: a password is required\n", 1, "", "@@qor:reboot yes linux-image\n@@qor:done\n"), "", 0);
  EXPECT_EQ(refused.outcome.error, "The admin account could not run apt through sudo: sudo: a password is required");
  EXPECT_TRUE(refused.outcome.packages.empty());

  const PosixCheckResult reboot =
      check_updates(apt_run("", 0, "", "@@qor:reboot yes linux-image-amd64\n@@qor:done\n"), "", 0);
  EXPECT_TRUE(reboot.outcome.reboot_required);
  EXPECT_EQ(reboot.outcome.security, 0u);
  const PosixCheckResult yesterday = check_updates(apt_run("", 0, "", "@@qor:reboot yesterday\n@@qor:done\n"), "", 0);
  EXPECT_FALSE(yesterday.outcome.reboot_required);
}

// The sections apt's failures show in: a source that fails (status 100)
// or only warns (status 0), an upgrade that keeps packages back, and the
// journal of an interrupted dpkg.
TEST(CheckUpdates, AptFailuresCarryAptsOwnLines) {
  const std::string progress = "Get:1 file:/srv/qor-repo/stable ./ InRelease\nIgn:1 file:/srv/qor-repo/stable ./ InRelease\n"
                               "Get:2 file:/srv/gone ./ Release\n";
  const std::string simulated = "@@qor:begin upgrade\nNOTE: This is only a simulation!\n"
                                "The following packages have been kept back:\n  openssl\n"
                                "Inst tzdata [2024a] (2024b Debian:12/stable-updates [all])\n@@qor:end upgrade 0\n";
  const struct {
    std::string name;
    std::string out;
    std::optional<std::string> error;
    std::size_t packages;
  } cases[] = {
      {"stale source",
       apt_run(progress + "W: Invalid 'Date' entry in Release file x\n"
                          "E: Failed to fetch file:/srv/gone/./Packages  File not found\n"
                          "E: Some index files failed to download. They have been ignored, or old ones used instead.\n",
               100, kList),
       "apt-get update failed (exit status 100): E: Failed to fetch file:/srv/gone/./Packages  File not found / E: "
       "Some index files failed to download. They have been ignored, or old ones used instead.",
       2},
      {"refresh that only warns",
       apt_run(progress + "W: Invalid 'Date' entry in Release file x\n"
                          "W: Failed to fetch http://127.0.0.1:9/./InRelease  Could not connect to 127.0.0.1:9\n"
                          "W: Some index files failed to download. They have been ignored, or old ones used instead.\n",
               0, kList),
       "apt-get update could not refresh every package list: W: Failed to fetch http://127.0.0.1:9/./InRelease  "
       "Could not connect to 127.0.0.1:9 / W: Some index files failed to download. They have been ignored, or old "
       "ones used instead.",
       2},
      {"other warnings of a refresh", apt_run("W: Invalid 'Date' entry in Release file x\n", 0, kList), std::nullopt, 2},
      {"held back", apt_run("", 0, kList, simulated + "@@qor:reboot no\n@@qor:done\n"), std::nullopt, 1},
      {"interrupted dpkg",
       apt_run("", 0, kList,
               "@@qor:begin audit\nE: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct "
               "the problem. \n@@qor:end audit 100\n@@qor:done\n"),
       "apt-get check failed (exit status 100): E: dpkg was interrupted, you must manually run 'dpkg --configure -a' "
       "to correct the problem.",
       2},
      // A postinst that failed leaves its package half-configured: apt
      // lists nothing for it, its simulated upgrade configures it again.
      {"half-configured package",
       apt_run("", 0, kList,
               "@@qor:begin upgrade\n2 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n"
               "1 not fully installed or removed.\nInst openssl [3.0.14] (3.0.15 Debian-Security:12/stable-security "
               "[amd64])\nInst tzdata [2024a] (2024b Debian:12/stable-updates [all])\n"
               "Conf openssl (3.0.15 Debian-Security:12/stable-security [amd64])\n"
               "Conf tzdata (2024b Debian:12/stable-updates [all])\nConf qor-fail (1.0  [all])\n"
               "@@qor:end upgrade 0\n@@qor:done\n"),
       "dpkg left packages not fully installed or removed: qor-fail (dpkg --configure -a finishes them)", 2},
      {"nothing unfinished",
       apt_run("", 0, kList,
               "@@qor:begin upgrade\n0 not fully installed or removed.\nInst openssl [3.0.14] (3.0.15 "
               "Debian-Security:12/stable-security [amd64])\nConf openssl (3.0.15 Debian-Security:12/stable-security "
               "[amd64])\n@@qor:end upgrade 0\n@@qor:done\n"),
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const PosixCheckResult result = check_updates(c.out, "", 0);
    EXPECT_EQ(result.outcome.error, c.error) << c.name;
    EXPECT_EQ(result.outcome.packages.size(), c.packages) << c.name;
  }
  const PosixCheckResult held = check_updates(apt_run("", 0, kList, simulated + "@@qor:done\n"), "", 0);
  ASSERT_EQ(held.outcome.packages.size(), 1u);
  EXPECT_EQ(held.outcome.packages[0].name, "tzdata");
  EXPECT_EQ(held.outcome.security, 0u);  // the held openssl was the security update
}

// A security install takes what the check counts as security updates and
// the upgrade would install: a fix listed under a plain suite first is
// one, and a fix the upgrade keeps back is named, not installed.
TEST(CheckUpdates, TheSecurityInstallTakesWhatTheCheckCounts) {
  const std::string list =
      "Listing...\nqor-both/stable,stable-security 1.0.1 all [upgradable from: 1.0]\n"
      "openssl/stable-security 3.0.15 amd64 [upgradable from: 3.0.14]\n"
      "qor-broken/stable-security 1.1 all [upgradable from: 1.0]\n"
      "tzdata/stable-updates 2024b all [upgradable from: 2024a]\n";
  const std::string simulated =
      "@@qor:begin upgrade\nThe following packages have been kept back:\n  qor-broken\n"
      "Inst qor-both [1.0] (1.0.1 Debian:12.9/stable, Debian-Security:12/stable-security [all])\n"
      "Inst openssl [3.0.14] (3.0.15 Debian-Security:12/stable-security [amd64])\n"
      "Inst tzdata [2024a] (2024b Debian:12/stable-updates [all])\n@@qor:end upgrade 0\n@@qor:done\n";
  const PosixCheckResult check = check_updates(apt_run("", 0, list, simulated), "", 0);
  ASSERT_FALSE(check.outcome.error) << *check.outcome.error;
  const SecuritySelection chosen = security_selection(check);
  EXPECT_EQ(chosen.install, (Lines{"qor-both", "openssl"}));
  EXPECT_EQ(chosen.kept_back, (Lines{"qor-broken"}));
  EXPECT_EQ(check.outcome.security, chosen.install.size());
}

// An install that went on after its run stopped following it: the check
// reads its status, and the host's last run says how it ended, unless
// that run is still going or had succeeded.
TEST(CheckUpdates, AnInstallThatWentOnIsToldToTheLastRun) {
  const PosixCheckResult check =
      check_updates(apt_run("", 0, kList, "@@qor:installed 0\n@@qor:reboot no\n@@qor:done\n"), "", 0);
  EXPECT_EQ(check.detached_install, 0);
  EXPECT_EQ(check_updates(apt_run("", 0, kList), "", 0).detached_install, std::nullopt);
  const struct {
    FleetRunStatus status;
    std::optional<std::string> message;
    std::int32_t exit;
    std::optional<std::string> told;
    bool installed;
  } cases[] = {
      {FleetRunStatus::Interrupted, "The app closed during the run", 0,
       "The app closed during the run; the install went on on the host and finished", true},
      {FleetRunStatus::Cancelled, std::nullopt, 100, "The install went on on the host and failed with exit status 100",
       false},
      {FleetRunStatus::Running, std::nullopt, 0, std::nullopt, false},
      {FleetRunStatus::Succeeded, std::nullopt, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    HostUpdateState state;
    state.last_run = HostUpdateRun{Uuid::v4(), c.status, false, false, std::nullopt, c.message, false};
    note_detached_install(state, c.exit);
    EXPECT_EQ(state.last_run->message, c.told ? c.told : c.message);
    EXPECT_EQ(state.last_run->installed, c.installed);
  }
}

// Why an install failed, from its last lines: sudo's refusal for any
// manager, apt's last block of errors for apt.
TEST(InstallFailures, TheReasonFromTheLastLines) {
  const std::string apt = "@@qor:manager apt-get\n@@qor:bootid b\n";
  const struct {
    std::string markers;
    std::string tail;
    std::optional<std::string> text;
  } cases[] = {
      {apt, "sudo: a password is required\n",
       "The admin account could not run apt through sudo: sudo: a password is required"},
      {"@@qor:manager dnf\n", "sudo: a password is required\n",
       "The admin account could not run dnf through sudo: sudo: a password is required"},
      {apt,
       "E: Failed to fetch file:/srv/gone/./Packages\nNot every package list could be refreshed (apt-get update exit "
       "status 100); installing from the lists apt has.\nReading package lists...\n"
       "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 195 (python3)\n"
       "W: Be aware that removing the lock file is not a solution and may break your system.\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?\n",
       "apt-get failed (exit status 100): E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 195 "
       "(python3) / E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process "
       "using it?"},
      {apt, "Reading package lists...\nE: dpkg was interrupted, you must manually run 'dpkg --configure -a' to "
            "correct the problem. \ndone\n",
       "apt-get failed (exit status 100): E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to "
       "correct the problem."},
      {apt, "Setting up qor-demo (2.0) ...\n", std::nullopt},
      // dpkg names what it could not finish before apt's closing error.
      {apt,
       "Setting up qor-fail (2.0) ...\ndpkg: error processing package qor-fail (--configure):\n installed qor-fail "
       "package post-installation script subprocess returned error exit status 1\n"
       "dpkg: error processing package qor-other (--configure):\nErrors were encountered while "
       "processing:\n qor-fail\n qor-other\nE: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "apt-get failed (exit status 100): E: Sub-process /usr/bin/dpkg returned an error code (1); dpkg could not "
       "finish qor-fail, qor-other"},
      {"@@qor:manager dnf\n", "E: not apt's\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_install_failure_text(100, c.markers, c.tail), c.text) << c.tail;
  }
}

TEST(CheckUpdates, RunsThatGaveNoUsableAnswer) {
  const std::string cut = apt_run("", 0, kList, "");  // no "done": the connection dropped
  EXPECT_EQ(check_updates(cut, "Connection to host closed.\n", 143).outcome.error,
            "The check did not finish (exit status 143): Connection to host closed.");
  EXPECT_EQ(check_updates(cut, "", std::nullopt).outcome.error,
            "The check did not finish: @@qor:os Linux / @@qor:name Debian GNU/Linux 12 (bookworm) / "
            "@@qor:kernel 6.1.0-18-amd64");
  const PosixCheckResult none =
      check_updates("@@qor:os Linux\n@@qor:manager \n@@qor:bootid b\n@@qor:nomanager\n@@qor:done\n", "", 0);
  EXPECT_EQ(none.outcome.error, "No supported package manager found (apt, dnf, yum, zypper, pacman, apk or FreeBSD pkg)");
  EXPECT_FALSE(none.outcome.manager);
  EXPECT_EQ(check_updates("@@qor:manager brew\n@@qor:done\n", "", 0).outcome.error,
            "The check did not name a package manager");
}

}  // namespace
}  // namespace qor
