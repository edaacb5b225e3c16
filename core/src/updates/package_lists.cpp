#include "qor/updates/package_lists.hpp"
#include "qor/updates/update_check.hpp"

#include <algorithm>
#include <array>

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr std::array<std::string_view, 12> kRpmArchitectures{"src",     "i686",    "i386",    "ppc64",
                                                             "s390x",   "x86_64",  "noarch",  "armhfp",
                                                             "aarch64", "ppc64le", "armv7hl", "riscv64"};

}  // namespace

std::vector<std::string_view> text_words(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    text = trim_white_space_start(text);
    if (text.empty()) return out;
    std::size_t end = 0;
    while (end < text.size() && trim_white_space_start(text.substr(end)).size() == text.size() - end) {
      std::size_t step = 1;
      while (end + step < text.size() && (static_cast<unsigned char>(text[end + step]) & 0xC0) == 0x80) ++step;
      end += step;
    }
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> non_empty(const ZypperRow& row, std::string_view column) {
  auto found = row.find(column);
  if (found == row.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_rpm_arch(std::string_view token) {
  const std::size_t dot = token.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view arch = token.substr(dot + 1);
  if (std::find(kRpmArchitectures.begin(), kRpmArchitectures.end(), arch) == kRpmArchitectures.end()) {
    return std::nullopt;
  }
  return std::pair{std::string(token.substr(0, dot)), std::string(arch)};
}

std::vector<PendingPackage> parse_dnf_check_update(const std::vector<std::string>& lines) {
  std::vector<PendingPackage> out;
  std::optional<std::string> pending;
  for (const std::string& raw : lines) {
    const std::string_view line = trim_white_space(raw);
    if (lowered(line).starts_with("obsoleting packages")) break;
    const auto words = text_words(line);
    std::optional<std::array<std::string, 3>> candidate;
    if (words.size() == 3) {
      candidate = std::array<std::string, 3>{std::string(words[0]), std::string(words[1]), std::string(words[2])};
    } else if (words.size() == 1) {
      pending = split_rpm_arch(words[0]) ? std::optional<std::string>(std::string(words[0])) : std::nullopt;
      continue;
    } else if (words.size() == 2 && pending && trim_white_space_start(raw).size() != raw.size()) {
      candidate = std::array<std::string, 3>{*pending, std::string(words[0]), std::string(words[1])};
    }
    pending.reset();
    if (!candidate) continue;
    const auto& [token, version, repository] = *candidate;
    auto split = split_rpm_arch(token);
    if (!split || std::none_of(version.begin(), version.end(), is_digit) || repository.starts_with("@")) continue;
    PendingPackage p;
    p.name = split->first;
    p.available = version;
    p.origin = repository;
    out.push_back(std::move(p));
  }
  return out;
}

std::set<std::string> parse_dnf_security_names(const std::vector<std::string>& lines) {
  std::set<std::string> names;
  for (const std::string& line : lines) {
    for (std::string_view word : text_words(line)) {
      auto split = split_rpm_arch(word);
      if (!split) continue;
      const std::string& nvr = split->first;
      const std::size_t i = nvr.rfind('-');
      if (i == std::string::npos || i == 0) continue;
      const std::size_t u = nvr.rfind('-', i - 1);
      if (u == std::string::npos || u == 0 || u + 1 == i || !is_digit(nvr[u + 1])) continue;
      names.insert(nvr.substr(0, u));
    }
  }
  return names;
}

std::vector<ZypperRow> parse_zypper_table(const std::vector<std::string>& lines) {
  std::vector<ZypperRow> rows;
  std::optional<std::vector<std::string>> header;
  for (const std::string& line : lines) {
    if (line.find('|') == std::string::npos) continue;
    std::vector<std::string> cells;
    std::string_view rest = line;
    for (;;) {
      const std::size_t bar = rest.find('|');
      cells.emplace_back(trim_white_space(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    const bool separator = std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
      return cell.find_first_not_of("-+") == std::string::npos;
    });
    if (separator) continue;
    if (!header) {
      if (std::find(cells.begin(), cells.end(), "Name") != cells.end()) header = std::move(cells);
      continue;
    }
    ZypperRow row;
    for (std::size_t k = 0; k < std::min(cells.size(), header->size()); ++k) row[(*header)[k]] = cells[k];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PendingPackage> collect_zypper_packages(const std::vector<ZypperRow>& rows) {
  std::vector<PendingPackage> out;
  for (const ZypperRow& row : rows) {
    auto name = non_empty(row, "Name");
    auto available = non_empty(row, "Available Version");
    if (!name || !available) continue;
    PendingPackage p;
    p.name = std::move(*name);
    p.available = std::move(*available);
    p.current = non_empty(row, "Current Version");
    p.origin = non_empty(row, "Repository");
    out.push_back(std::move(p));
  }
  return out;
}

std::uint32_t count_zypper_security_patches(const std::vector<std::string>& lines) {
  std::uint32_t count = 0;
  for (const ZypperRow& row : parse_zypper_table(lines)) {
    auto category = row.find("Category");
    if (category != row.end() && category->second != "security") continue;
    auto status = row.find("Status");
    if (status == row.end()) continue;
    if (status->second.find("needed") != std::string::npos || status->second.find("applicable") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::optional<PendingPackage> parse_pacman_line(std::string_view line) {
  const auto words = text_words(line);
  if (words.size() < 4 || words[2] != "->") return std::nullopt;
  if (std::find(words.begin() + 4, words.end(), "[ignored]") != words.end()) return std::nullopt;
  PendingPackage p;
  p.name = std::string(words[0]);
  p.current = std::string(words[1]);
  p.available = std::string(words[3]);
  return p;
}

std::pair<std::string, std::string> split_name_version(std::string_view token) {
  std::size_t n = token.size();
  if (const std::size_t r = token.rfind("-r"); r != std::string_view::npos && r + 2 < token.size() &&
                                               std::all_of(token.begin() + r + 2, token.end(), is_digit)) {
    n = r;
  }
  for (std::size_t b = n; b-- > 0;) {
    if (token[b] == '-' && b + 1 < n && is_digit(token[b + 1])) {
      return {std::string(token.substr(0, b)), std::string(token.substr(b + 1))};
    }
  }
  return {std::string(token), std::string()};
}

std::optional<PendingPackage> parse_apk_line(std::string_view line) {
  const auto words = text_words(line);
  if (words.size() < 3 || words[1] != "<") return std::nullopt;
  auto [name, version] = split_name_version(words[0]);
  PendingPackage p;
  p.name = std::move(name);
  if (!version.empty()) p.current = std::move(version);
  p.available = std::string(words[2]);
  return p;
}

std::optional<PendingPackage> parse_pkg_version_line(std::string_view line) {
  const auto words = text_words(line);
  if (words.size() < 2 || words[1] != "<") return std::nullopt;
  auto [name, version] = split_name_version(words[0]);
  PendingPackage p;
  p.name = std::move(name);
  if (!version.empty()) p.current = std::move(version);
  constexpr std::string_view kRemote = "remote has ";
  if (const std::size_t at = line.find(kRemote); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kRemote.size());
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    p.available = std::string(trim_white_space(rest));
  }
  if (p.available.empty()) p.available = "newer";
  return p;
}

std::optional<std::string> freebsd_base_target(const std::vector<std::string>& lines) {
  constexpr std::string_view kPhrase = "as part of updating to";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find(kPhrase);
    if (at == std::string::npos) continue;
    std::string_view target = trim_white_space(std::string_view(lines[i]).substr(at + kPhrase.size()));
    if (target.empty()) target = i + 1 < lines.size() ? trim_white_space(lines[i + 1]) : std::string_view();
    while (!target.empty() && target.back() == ':') target.remove_suffix(1);
    return std::string(trim_white_space(target));
  }
  return std::nullopt;
}

}  // namespace qor
