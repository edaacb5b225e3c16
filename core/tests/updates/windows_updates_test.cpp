// What the Windows Update scripts print, read back: search outputs as the
// check sees them, install reports, error sentences and boot identities.

#include <gtest/gtest.h>

#include "qor/updates/windows_updates.hpp"

namespace qor {
namespace {

const std::string kFacts =
    "@@qor:name Windows 11 Pro 23H2 (build 22631.2861)\n@@qor:kernel 10.0.22631.2861\n@@qor:manager windows-update\n"
    "@@qor:bootid reg:41\n@@qor:elevated 1\n@@qor:rebootstate cbs=0 wu=0 sysinfo=-1 pfro=1\n";

// An update without KB numbers starts its row with a tab: the row must
// survive the reading of marker values, which keep leading tabs.
TEST(WindowsSearch, UpdatesWithAndWithoutKbNumbers) {
  const std::string out = kFacts +
                          "@@qor:upd KB5070773\t1\tCritical\tSecurity Updates\t1288490188\t0\tid-1\tCumulative Update "
                          "(KB5070773)\r\n"
                          "@@qor:upd \t0\t\tDrivers\t100\t0\tid-2\tIntel - Display\n"
                          "@@qor:upd KB1,KB2\t0\t\tUpdates\t100\t0\tid-3\tTwo articles\n"
                          "@@qor:upd short\trow\n"
                          "@@qor:optional 2\n@@qor:searched 3\n@@qor:via task\n@@qor:done \n";
  const PosixCheckResult result = windows_update_search(out, "", 0);
  ASSERT_FALSE(result.outcome.error) << *result.outcome.error;
  EXPECT_EQ(result.outcome.manager, PackageManager::WindowsUpdate);
  EXPECT_EQ(result.outcome.os, "Windows 11 Pro 23H2 (build 22631.2861)");
  EXPECT_EQ(result.boot_id, "reg:41");
  EXPECT_FALSE(result.outcome.reboot_required);  // pfro and sysinfo=-1 do not count
  ASSERT_EQ(result.outcome.packages.size(), 3u);
  EXPECT_EQ(json::to_json(result.outcome.packages[0]),
            R"j({"name":"Cumulative Update (KB5070773)","current":null,"available":"KB5070773","security":true,"origin":"Security Updates (Critical)"})j");
  EXPECT_EQ(json::to_json(result.outcome.packages[1]),
            R"({"name":"Intel - Display","current":null,"available":"-","security":false,"origin":"Drivers"})");
  EXPECT_EQ(json::to_json(result.outcome.packages[2]),
            R"({"name":"Two articles","current":null,"available":"KB1, KB2","security":false,"origin":"Updates"})");
  EXPECT_EQ(result.outcome.security, 1u);
  EXPECT_EQ(result.notes, (std::vector<std::string>{
                              "Windows Update finished the search with errors; the list may be incomplete",
                              "2 optional updates (previews, feature updates) not included; install them from "
                              "Windows Update on the host",
                              "Searched through a one-time SYSTEM task: Windows Update refused the SSH session"}));
}

TEST(WindowsSearch, RefusalsFailuresAndUnfinishedChecks) {
  const struct {
    std::string out;
    std::optional<std::int32_t> status;
    std::string error;
  } cases[] = {
      {"@@qor:elevated 0\n@@qor:denied 0x80070005 Access is denied.\n@@qor:done\n", 0,
       "Checking for Windows updates needs an administrator account: Windows Update refused this standard account "
       "over SSH (0x80070005). Set up an admin account for this host."},
      {"@@qor:denied 0x80240044 Refused\n@@qor:done\n", 0,
       "Checking for Windows updates needs an administrator account: Windows Update refused this standard account "
       "over SSH (0x80240044). Set up an admin account for this host."},
      {"@@qor:elevated 1\n@@qor:denied 0x80070005 Access is denied.\n@@qor:done\n", 0,
       "Windows Update refused the search for this administrator session (0x80070005): Access is denied."},
      {"@@qor:wuerror 0x8024402c The server is unreachable\n@@qor:done\n", 0,
       "Windows Update could not reach its update server (0x8024402C)"},
      {"@@qor:wuerror 0x80241234\n@@qor:done\n", 0, "Windows Update failed (0x80241234)"},
      {"@@qor:wuerror 0x80240016 another installation is running\n@@qor:taskfailed 2\n@@qor:done\n", 0,
       "Another Windows Update installation is running on this host (0x80240016)"},
      {"Not starting a task\n@@qor:taskfailed 6\n@@qor:done\n", 0,
       "The Windows Update search through a SYSTEM task failed (exit status 6): Not starting a task"},
      {"@@qor:done\n", 0, "The Windows Update search did not report a result"},
      {"@@qor:name Windows\n@@qor:elevated 1\n", 1, "The Windows Update check did not finish (exit status 1)"},
      {"partial line\n", std::nullopt, "The Windows Update check did not finish: partial line"},
  };
  for (const auto& c : cases) {
    const PosixCheckResult result = windows_update_search(c.out, "", c.status);
    EXPECT_EQ(result.outcome.error, c.error) << c.out;
    EXPECT_TRUE(result.outcome.packages.empty()) << c.out;
  }
  EXPECT_TRUE(windows_update_search("@@qor:rebootstate cbs=0 wu=1 sysinfo=0 pfro=0\n@@qor:searched 2\n@@qor:done\n", "", 0)
                  .outcome.reboot_required);
}

TEST(WindowsInstall, ReportsInOneSentence) {
  const std::string rows =
      "Installing 4 update(s)\n"
      "@@qor:result install\t2\t0x00000000\t0\tKB1\tFirst\n"
      "@@qor:result install\t4\t0x80240022\t0\tK\tSecond\n"
      "@@qor:result skip\t0\t0x00000000\t0\tKB3\tThird\n"
      "@@qor:result download\t4\t0x80246008\t0\t\tDefender update\n"
      "@@qor:result install\t-1\t0x0\t0\tKB9\tDropped\n"
      "@@qor:rebootstate cbs=1 wu=0 sysinfo=0 pfro=0\n@@qor:exit 1\n";
  const WindowsInstallReport report = read_windows_install(rows);
  EXPECT_EQ(report.results.size(), 4u);
  EXPECT_EQ(report.exit_code, 1u);
  EXPECT_EQ(windows_install_summary(report),
            "1 Windows update installed, 2 failed (K: 0x80240022, Defender update: 0x80246008), 1 skipped (may ask "
            "for input), restart required");
  const struct {
    std::string out;
    std::optional<std::string> summary;
  } cases[] = {
      {"@@qor:result install\t2\t0x0\t1\tKB1\tA\n@@qor:result install\t3\t0x0\t0\tKB2\tB\n@@qor:exit 0\n",
       "2 Windows updates installed, restart required"},
      {"Nothing to install\n@@qor:installed 0 0 0 0\n@@qor:exit 0\n", "Nothing was installed"},
      {"@@qor:wuerror 0x80240016 another installation is running\n@@qor:exit 4\n",
       "Another Windows Update installation is running on this host (0x80240016)"},
      {"The task ended\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_install_summary(read_windows_install(c.out)), c.summary) << c.out;
  EXPECT_EQ(windows_exit_status_text(4), "Another Windows Update installation is running on this host");
  EXPECT_EQ(windows_exit_status_text(5), "Installing Windows updates needs an administrator account");
  EXPECT_EQ(windows_exit_status_text(6), "The Windows Update task could not be started (see the output)");
  EXPECT_EQ(windows_exit_status_text(1), std::nullopt);
}

TEST(WindowsBoot, IdentitiesOfOneBoot) {
  const struct {
    std::string_view before, after;
    bool same;
  } cases[] = {
      {"t:1700000000", "t:1700000055", true}, {"t:1700000000", "t:1700000061", false},
      {"reg:41", "reg:42", false},            {"reg:41", "reg:41", true},
      {"", "", true},                         {"t:abc", "t:abc", true},
      {"t:1700000000", "reg:41", false},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_same_boot(c.before, c.after), c.same) << c.before << " " << c.after;
  EXPECT_FALSE(reboot_state_pending("cbs=0 wu=0 sysinfo=-1 pfro=1"));
  EXPECT_TRUE(reboot_state_pending("cbs=0 wu=0 sysinfo=1 pfro=0"));
}

}  // namespace
}  // namespace qor
