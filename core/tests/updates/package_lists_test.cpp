// The other package managers' listings, as recorded from their commands,
// line by line and as whole check outputs.

#include <gtest/gtest.h>

#include "qor/updates/package_lists.hpp"
#include "qor/updates/update_check.hpp"

namespace qor {
namespace {

std::string as_json(const std::optional<PendingPackage>& p) { return p ? json::to_json(*p) : "none"; }

std::string pkg(std::string_view name, std::optional<std::string_view> current, std::string_view available,
                std::optional<std::string_view> origin = std::nullopt, bool security = false) {
  PendingPackage p{std::string(name), current ? std::optional<std::string>(std::string(*current)) : std::nullopt,
                   std::string(available), security,
                   origin ? std::optional<std::string>(std::string(*origin)) : std::nullopt};
  return json::to_json(p);
}

TEST(PackageLines, OneLineListings) {
  const struct {
    std::optional<PendingPackage> (*parse)(std::string_view);
    std::string_view line;
    std::string expected;
  } cases[] = {
      {parse_pacman_line, "linux 6.6.1.arch1-1 -> 6.6.2.arch1-1", pkg("linux", "6.6.1.arch1-1", "6.6.2.arch1-1")},
      {parse_pacman_line, "linux 6.6.1.arch1-1 -> 6.6.2.arch1-1 [ignored]", "none"},
      {parse_pacman_line, ":: Synchronizing package databases...", "none"},
      {parse_apk_line, "busybox-1.36.1-r2 < 1.36.1-r5", pkg("busybox", "1.36.1-r2", "1.36.1-r5")},
      {parse_apk_line, "py3-six-1.16.0-r4 < 1.16.0-r5", pkg("py3-six", "1.16.0-r4", "1.16.0-r5")},
      {parse_apk_line, "Installed:                                Available:", "none"},
      {parse_pkg_version_line, "bash-5.2.15                        <   needs updating (remote has 5.2.21)",
       pkg("bash", "5.2.15", "5.2.21")},
      {parse_pkg_version_line, "bash-5.2.15                        <   needs updating", pkg("bash", "5.2.15", "newer")},
      {parse_pkg_version_line, "curl-8.4.0                         =   up-to-date with remote", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(as_json(c.parse(c.line)), c.expected) << c.line;
}

TEST(PackageLines, NamesAndVersionsOfTokens) {
  const struct {
    std::string_view token, name, version;
  } cases[] = {
      {"busybox-1.36.1-r2", "busybox", "1.36.1-r2"},
      {"py3-six-1.16.0-r4", "py3-six", "1.16.0-r4"},
      {"bash-5.2.15", "bash", "5.2.15"},
      {"libfoo-bar", "libfoo-bar", ""},
      {"x11-fonts-r1", "x11-fonts-r1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_name_version(c.token), std::pair(std::string(c.name), std::string(c.version))) << c.token;
  }
  EXPECT_EQ(split_rpm_arch("kernel.x86_64"), std::pair(std::string("kernel"), std::string("x86_64")));
  EXPECT_EQ(split_rpm_arch("firmware.armv7l"), std::nullopt);
  EXPECT_EQ(split_rpm_arch("python3.11"), std::nullopt);
}

TEST(PackageLines, DnfCheckUpdate) {
  const std::vector<std::string> lines{
      "",
      "kernel.x86_64                      5.14.0-362.8.1.el9_3           baseos",
      "a-very-long-package-name-for-the-column.noarch",
      "                                   2.1-3.el9                      appstream",
      "another-long-package-name.noarch",
      "3.0-1.el9 appstream",
      "firmware.armv7l                    1.0-1                          baseos",
      "installed.x86_64                   1.0-1                          @System",
      "Obsoleting Packages",
      "grub2-tools.x86_64                 1:2.06-70.el9                  baseos",
  };
  const auto packages = parse_dnf_check_update(lines);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(json::to_json(packages[0]), pkg("kernel", std::nullopt, "5.14.0-362.8.1.el9_3", "baseos"));
  EXPECT_EQ(json::to_json(packages[1]),
            pkg("a-very-long-package-name-for-the-column", std::nullopt, "2.1-3.el9", "appstream"));
  EXPECT_EQ(parse_dnf_security_names({"RHSA-2023:7549 Important/Sec. kernel-core-5.14.0-362.13.1.el9_3.x86_64",
                                      "RHSA-2023:7877 Moderate/Sec.  openssl-1:3.0.7-24.el9.x86_64"}),
            (std::set<std::string>{"kernel-core", "openssl"}));
}

TEST(PackageLines, ZypperTables) {
  const std::vector<std::string> updates{
      "Loading repository data...",
      "S | Repository      | Name | Current Version | Available Version | Arch",
      "--+-----------------+------+-----------------+-------------------+-------",
      "v | repo-oss-update  | vim  | 9.0.1894-1.1    | 9.0.2103-1.1      | x86_64",
      "v | repo-oss-update  | curl |                 |                   | x86_64",
  };
  const auto packages = collect_zypper_packages(parse_zypper_table(updates));
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(json::to_json(packages[0]), pkg("vim", "9.0.1894-1.1", "9.0.2103-1.1", "repo-oss-update"));
  EXPECT_EQ(count_zypper_security_patches({
                "Repository | Name        | Category    | Severity  | Interactive | Status  | Summary",
                "-----------+-------------+-------------+-----------+-------------+---------+--------",
                "update     | SUSE-2023-1 | security    | important | ---         | needed  | vim",
                "update     | SUSE-2023-2 | recommended | moderate  | ---         | needed  | zypper",
                "update     | SUSE-2023-3 | security    | low       | ---         | applied | curl",
            }),
            1u);
  EXPECT_EQ(count_zypper_security_patches({"Name | Status", "a | applicable", "b | needed", "c | not needed"}), 3u);
}

TEST(PackageLines, FreebsdBaseTarget) {
  EXPECT_EQ(freebsd_base_target({"The following files will be updated as part of updating to", "13.2-RELEASE-p4:",
                                 "/bin/sh"}),
            "13.2-RELEASE-p4");
  EXPECT_EQ(freebsd_base_target({"... as part of updating to 14.0-RELEASE-p2:"}), "14.0-RELEASE-p2");
  EXPECT_EQ(freebsd_base_target({"No updates needed to update system to 13.2-RELEASE-p4."}), std::nullopt);
}

// Whole check outputs as the check script prints them, one per manager.
TEST(PackageChecks, EachManagersSectionsAreRead) {
  const std::string facts = "@@qor:os Linux\n@@qor:name Test OS\n@@qor:kernel 6.1.0\n@@qor:bootid b1\n";
  const struct {
    std::string name;
    std::string sections;
    std::size_t packages;
    std::optional<std::uint32_t> security;
    bool reboot;
    std::optional<std::string> error;
  } cases[] = {
      {"dnf",
       "@@qor:manager dnf\n@@qor:begin list\n\nkernel.x86_64  5.14.0-362.13.1.el9_3  baseos\n"
       "vim-enhanced.x86_64  2:8.2.2637-20.el9_1  appstream\n@@qor:end list 100\n"
       "@@qor:begin security\nRHSA-2023:7549 Important/Sec. kernel-5.14.0-362.13.1.el9_3.x86_64\n@@qor:end security 0\n"
       "@@qor:begin reboot\nCore libraries or services have been updated since boot-up:\n  * kernel\n\n"
       "Reboot is required to fully utilize these updates.\n@@qor:end reboot 1\n",
       2, 1u, true, std::nullopt},
      {"yum",
       "@@qor:manager yum\n@@qor:begin list\nError: Failed to download metadata for repo 'base'\n@@qor:end list 1\n",
       0, std::nullopt, false,
       "yum check-update failed (exit status 1): Error: Failed to download metadata for repo 'base'"},
      {"zypper",
       "@@qor:manager zypper\n@@qor:begin refresh\n@@qor:end refresh 0\n@@qor:begin list\n"
       "S | Repository | Name | Current Version | Available Version | Arch\n"
       "--+------------+------+-----------------+-------------------+-----\n"
       "v | update     | vim  | 9.0.1           | 9.0.2             | x86_64\n@@qor:end list 0\n"
       "@@qor:begin security\nRepository | Name | Category | Severity | Interactive | Status | Summary\n"
       "update | SUSE-1 | security | important | --- | needed | vim\n@@qor:end security 0\n"
       "@@qor:begin reboot\n@@qor:end reboot 102\n",
       1, 1u, true, std::nullopt},
      {"pacman",
       "@@qor:manager pacman\n@@qor:begin checkupdates\nlinux 6.6.1.arch1-1 -> 6.6.2.arch1-1\n"
       "zstd 1.5.5-1 -> 1.5.6-1\n@@qor:end checkupdates 0\n@@qor:reboot yes the running kernel 6.6.1 is no longer installed\n",
       2, std::nullopt, true, std::nullopt},
      {"pacman without its tools",
       "@@qor:manager pacman\n@@qor:begin checkupdates\ncheckupdates and fakeroot are needed to list updates without "
       "changing the package lists (packages pacman-contrib and fakeroot)\n@@qor:end checkupdates 127\n"
       "@@qor:reboot unknown\n",
       0, std::nullopt, false,
       "checkupdates failed (exit status 127): checkupdates and fakeroot are needed to list updates without changing "
       "the package lists (packages pacman-contrib and fakeroot)"},
      {"apk",
       "@@qor:manager apk\n@@qor:begin refresh\n@@qor:end refresh 0\n@@qor:begin list\n"
       "Installed:                                Available:\nbusybox-1.36.1-r2 < 1.36.1-r5\n@@qor:end list 0\n"
       "@@qor:reboot no\n",
       1, std::nullopt, false, std::nullopt},
      {"pkg",
       "@@qor:manager pkg\n@@qor:begin refresh\n@@qor:end refresh 0\n@@qor:begin list\n"
       "bash-5.2.15   <   needs updating (remote has 5.2.21)\n@@qor:end list 0\n@@qor:begin base\n"
       "The following files will be updated as part of updating to 13.2-RELEASE-p4:\n/bin/sh\n@@qor:end base 0\n"
       "@@qor:kernels 13.2-RELEASE-p3 13.2-RELEASE-p4\n",
       2, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const PosixCheckResult result = check_updates(facts + c.sections + "@@qor:done\n", "", 0);
    EXPECT_EQ(result.outcome.error, c.error) << c.name;
    EXPECT_EQ(result.outcome.packages.size(), c.packages) << c.name;
    EXPECT_EQ(result.outcome.security, c.security) << c.name;
    EXPECT_EQ(result.outcome.reboot_required, c.reboot) << c.name;
    EXPECT_EQ(result.boot_id, "b1") << c.name;
  }
  const PosixCheckResult dnf = check_updates(facts + cases[0].sections + "@@qor:done\n", "", 0);
  EXPECT_TRUE(dnf.outcome.packages[0].security);
  EXPECT_FALSE(dnf.outcome.packages[1].security);
  const PosixCheckResult bsd = check_updates(
      "@@qor:os FreeBSD\n@@qor:name FreeBSD 13.2-RELEASE-p3\n" + cases[6].sections + "@@qor:done\n", "", 0);
  EXPECT_EQ(bsd.outcome.base_update, "13.2-RELEASE-p4");
  EXPECT_EQ(json::to_json(bsd.outcome.packages.back()),
            pkg("FreeBSD base system", "13.2-RELEASE-p3", "13.2-RELEASE-p4", "freebsd-update"));
}

}  // namespace
}  // namespace qor
