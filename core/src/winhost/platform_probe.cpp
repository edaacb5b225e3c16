#include "qor/winhost/platform_probe.hpp"

#include <array>
#include <string>
#include <vector>

#include "qor/base/text.hpp"

namespace qor {
namespace {

std::vector<std::string_view> probe_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= output.size()) {
    const auto lf = output.find('\n', start);
    const auto end = lf == std::string_view::npos ? output.size() : lf;
    const auto line = trim_white_space(output.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ShellProbeAnswer classify_shell_probe(std::string_view output) {
  const auto lines = probe_lines(output);
  ShellProbeAnswer answer;
  for (const auto line : lines) answer.windows_nt = answer.windows_nt || holds(line, "Windows_NT");
  if (answer.windows_nt) {
    for (const auto line : lines)
      if (starts_with(line, "Windows_NT") && holds(line, "$env:OS")) {
        answer.shell = ShellKind::cmd;
        return answer;
      }
    bool powershell = lines.front() == "%OS%";
    for (const auto line : lines) powershell = powershell || line == "Windows_NT";
    answer.shell = powershell ? ShellKind::powershell : ShellKind::unknown;
    return answer;
  }
  for (const auto line : lines)
    if (starts_with(line, "%OS%")) {
      answer.shell = ShellKind::posix;
      return answer;
    }
  return answer;
}

BannerVerdict os_family_from_banner(std::string_view banner) {
  static constexpr std::array<std::string_view, 13> kFamilies{"ubuntu",  "debian", "raspbian", "freebsd", "openbsd",
                                                              "netbsd",  "dropbear", "alpine", "fedora",  "redhat",
                                                              "centos",  "rocky",  "suse"};
  std::string lower(banner);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (holds(lower, "windows")) return BannerVerdict::windows;
  for (const auto family : kFamilies)
    if (holds(lower, family)) return BannerVerdict::not_windows;
  return BannerVerdict::unknown;
}

RemotePlatform platform_from(const ShellProbeAnswer& probe, std::optional<std::string_view> banner) {
  RemotePlatform platform{probe.windows_nt, probe.shell};
  const bool settled = probe.windows_nt || probe.shell == ShellKind::posix;
  if (!settled && banner && os_family_from_banner(*banner) == BannerVerdict::windows) platform.windows = true;
  return platform;
}

}  // namespace qor
