#pragma once

// The package listings of dnf, yum, zypper, pacman, apk and FreeBSD pkg
// read into pending packages. Pure functions over lines: they never fail,
// skip what they do not recognise and keep the order of the input.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor/updates/update_records.hpp"

namespace qor {

// "kernel.x86_64" is ("kernel", "x86_64"); only the known architectures.
std::optional<std::pair<std::string, std::string>> split_rpm_arch(std::string_view token);
std::vector<PendingPackage> parse_dnf_check_update(const std::vector<std::string>& lines);
std::set<std::string> parse_dnf_security_names(const std::vector<std::string>& lines);

using ZypperRow = std::map<std::string, std::string, std::less<>>;
std::vector<ZypperRow> parse_zypper_table(const std::vector<std::string>& lines);
std::vector<PendingPackage> collect_zypper_packages(const std::vector<ZypperRow>& rows);
std::uint32_t count_zypper_security_patches(const std::vector<std::string>& lines);

std::optional<PendingPackage> parse_pacman_line(std::string_view line);
std::optional<PendingPackage> parse_apk_line(std::string_view line);
std::optional<PendingPackage> parse_pkg_version_line(std::string_view line);
// "name-1.2.3-r4" is ("name", "1.2.3-r4"); no version: the whole token.
std::pair<std::string, std::string> split_name_version(std::string_view token);
// The release freebsd-update would update the base system to.
std::optional<std::string> freebsd_base_target(const std::vector<std::string>& lines);

}  // namespace qor
