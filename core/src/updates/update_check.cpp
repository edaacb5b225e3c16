#include "qor/updates/update_check.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <climits>
#include <cstdint>
#include <set>

#include "qor/base/text.hpp"
#include "qor/updates/package_lists.hpp"

namespace qor {
namespace {

constexpr std::string_view kMarker = "@@qor:";
constexpr std::string_view kAptWarning = "WARNING: apt does not have a stable CLI";
constexpr std::size_t kSummaryChars = 300;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A decimal 32-bit status with an optional sign; anything else is none.
std::optional<std::int32_t> status_word(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

bool section_ok(const MarkerSection& section, std::initializer_list<std::int32_t> success) {
  if (!section.exit_status) return false;
  for (std::int32_t ok : success) {
    if (*section.exit_status == ok) return true;
  }
  return false;
}

struct ManagerName {
  std::string_view marker;
  PackageManager manager;
  std::string_view label;
};
constexpr std::array<ManagerName, 7> kManagers{{
    {"apt-get", PackageManager::Apt, "apt"},
    {"dnf", PackageManager::Dnf, "dnf"},
    {"yum", PackageManager::Yum, "yum"},
    {"zypper", PackageManager::Zypper, "zypper"},
    {"pacman", PackageManager::Pacman, "pacman"},
    {"apk", PackageManager::Apk, "apk"},
    {"pkg", PackageManager::FreebsdPkg, "pkg"},
}};

const ManagerName* manager_named(std::string_view marker) {
  for (const ManagerName& m : kManagers) {
    if (m.marker == marker) return &m;
  }
  return nullptr;
}

void set_error(UpdateCheckOutcome& outcome, std::string text, bool replace) {
  if (replace || !outcome.error) outcome.error = std::move(text);
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> heads) {
  for (std::string_view head : heads) {
    if (line.starts_with(head)) return true;
  }
  return false;
}

// apt's own error lines ("E: ...") say what went wrong and which source
// failed; its warnings ("W: ...") only when there are no errors. The
// progress lines before them name nothing.
std::string apt_lines_summary(const std::vector<std::string>& lines, std::initializer_list<std::string_view> heads) {
  std::string picked;
  for (const std::string& raw : lines) {
    const std::string_view line = trim_white_space(raw);
    if (starts_with_any(line, heads)) picked += std::string(line) + "\n";
  }
  return output_summary(picked);
}

std::string apt_summary(const std::vector<std::string>& lines) {
  for (std::string_view head : {"E: ", "W: "}) {
    if (std::string summary = apt_lines_summary(lines, {head}); !summary.empty()) return summary;
  }
  return output_summary(joined(lines));
}

std::string apt_failure_text(std::string_view label, const MarkerSection& section) {
  std::string text = std::string(label) + " failed";
  if (section.exit_status) text += " (exit status " + std::to_string(*section.exit_status) + ")";
  if (std::string summary = apt_summary(section.lines); !summary.empty()) text += ": " + summary;
  return text;
}

// apt-get update ends with status 0 when a source could not be fetched
// (no network, a server that refuses) and only warns; the lists of that
// source are then the old ones.
std::optional<std::string> apt_refresh_warning(const MarkerSection& refresh) {
  std::string summary = apt_lines_summary(refresh.lines, {"W: Failed to fetch", "W: Some index files failed"});
  if (summary.empty()) return std::nullopt;
  return "apt-get update could not refresh every package list: " + summary;
}

bool valid_package_name(std::string_view name);

// A package whose install stopped half-way (its postinst failed) is no
// pending update in apt's listing, yet the host is not up to date. The
// simulated upgrade counts such packages ("1 not fully installed or
// removed.") and configures them without installing them first; it needs
// no root, unlike dpkg --audit.
std::optional<std::string> unfinished_packages(const std::vector<std::string>& simulated,
                                               const std::set<std::string, std::less<>>& installs) {
  constexpr std::string_view kCount = " not fully installed or removed.";
  std::string count;
  std::string names;
  for (const std::string& raw : simulated) {
    const std::string_view line = trim_white_space(raw);
    if (line.ends_with(kCount)) count = std::string(line.substr(0, line.size() - kCount.size()));
    const auto words = text_words(line);
    if (words.size() < 2 || words[0] != "Conf" || !valid_package_name(words[1])) continue;
    const std::string_view name = words[1].substr(0, words[1].find(':'));
    if (!installs.contains(name)) names += (names.empty() ? "" : ", ") + std::string(words[1]);
  }
  if (count.empty() || count == "0") return std::nullopt;
  if (names.empty()) return "dpkg left " + count + " packages not fully installed or removed (dpkg --configure -a finishes them)";
  return "dpkg left packages not fully installed or removed: " + output_summary(names) +
         " (dpkg --configure -a finishes them)";
}

void read_apt(const MarkerOutput& output, PosixCheckResult& result) {
  UpdateCheckOutcome& outcome = result.outcome;
  if (const MarkerSection* refresh = output.section("refresh")) {
    if (!section_ok(*refresh, {0})) {
      set_error(outcome, apt_failure_text("apt-get update", *refresh), true);
    } else if (auto warning = apt_refresh_warning(*refresh)) {
      set_error(outcome, std::move(*warning), true);
    }
  }
  if (const MarkerSection* list = output.section("list")) {
    std::vector<std::string>& rejected = result.rejected_names;
    outcome.packages = parse_update_list(list->lines, &rejected);
    if (!rejected.empty()) {
      std::string names;
      for (const std::string& name : rejected) names += (names.empty() ? "" : ", ") + name;
      result.notes.push_back("Left out rows whose names are not package names: " + output_summary(names));
    }
  } else {
    set_error(outcome, "The list of updates is missing", false);
  }
  // What the upgrade would install: held packages and those it keeps back
  // are listed as upgradable, yet no run installs them.
  if (const MarkerSection* upgrade = output.section("upgrade")) {
    if (!section_ok(*upgrade, {0})) {
      set_error(outcome, apt_failure_text("apt-get -s dist-upgrade", *upgrade), false);
    } else {
      // The simulation names a foreign architecture's package with its
      // qualifier, which the listing may leave off.
      const auto base_name = [](std::string_view name) { return std::string(name.substr(0, name.find(':'))); };
      std::set<std::string, std::less<>> installs;
      for (const PendingPackage& p : parse_update_list(upgrade->lines)) installs.insert(base_name(p.name));
      const auto kept = std::stable_partition(outcome.packages.begin(), outcome.packages.end(), [&](const PendingPackage& p) {
        return installs.contains(base_name(p.name));
      });
      result.kept_back.assign(std::make_move_iterator(kept), std::make_move_iterator(outcome.packages.end()));
      outcome.packages.erase(kept, outcome.packages.end());
      if (auto unfinished = unfinished_packages(upgrade->lines, installs)) set_error(outcome, std::move(*unfinished), true);
    }
  }
  std::uint32_t security = 0;
  for (const PendingPackage& p : outcome.packages) security += p.security ? 1 : 0;
  outcome.security = security;
  // Shown only when dpkg left its journal behind: nothing installs until
  // dpkg --configure -a has finished what was interrupted.
  if (const MarkerSection* audit = output.section("audit"); audit && !section_ok(*audit, {0})) {
    set_error(outcome, apt_failure_text("apt-get check", *audit), true);
  }
}

std::string joined_lower(const MarkerSection& section) { return lower_ascii(joined(section.lines)); }

void read_dnf(const MarkerOutput& output, std::string_view label, PosixCheckResult& result) {
  UpdateCheckOutcome& outcome = result.outcome;
  const MarkerSection* list = output.section("list");
  if (!list) {
    set_error(outcome, "The list of updates is missing", true);
    return;
  }
  if (!section_ok(*list, {0, 100})) {
    set_error(outcome, section_failure_text(std::string(label) + " check-update", *list), true);
    return;
  }
  outcome.packages = parse_dnf_check_update(list->lines);
  if (const MarkerSection* security = output.section("security")) {
    if (!section_ok(*security, {0})) {
      result.notes.push_back(section_failure_text(std::string(label) + " updateinfo", *security));
    } else {
      const std::set<std::string> names = parse_dnf_security_names(security->lines);
      std::uint32_t flagged = 0;
      for (PendingPackage& p : outcome.packages) {
        if (names.contains(p.name)) {
          p.security = true;
          ++flagged;
        }
      }
      outcome.security = flagged;
    }
  }
  if (const MarkerSection* reboot = output.section("reboot")) {
    const std::string text = joined_lower(*reboot);
    if (text.find("reboot is required") != std::string::npos || text.find("reboot is needed") != std::string::npos) {
      outcome.reboot_required = true;
    } else if (text.find("not be necessary") != std::string::npos ||
               text.find("no core libraries") != std::string::npos || reboot->exit_status == 0) {
      outcome.reboot_required = false;
    } else if (reboot->exit_status == 1 && text.find("no such command") == std::string::npos &&
               text.find("unknown") == std::string::npos) {
      outcome.reboot_required = true;
    } else {
      result.notes.push_back(section_failure_text("needs-restarting", *reboot));
    }
  }
}

void read_zypper(const MarkerOutput& output, PosixCheckResult& result) {
  UpdateCheckOutcome& outcome = result.outcome;
  if (const MarkerSection* refresh = output.section("refresh"); refresh && !section_ok(*refresh, {0})) {
    set_error(outcome, section_failure_text("zypper refresh", *refresh), true);
  }
  const MarkerSection* list = output.section("list");
  if (!list) {
    set_error(outcome, "The list of updates is missing", false);
    return;
  }
  if (!section_ok(*list, {0})) set_error(outcome, section_failure_text("zypper list-updates", *list), false);
  outcome.packages = collect_zypper_packages(parse_zypper_table(list->lines));
  if (const MarkerSection* security = output.section("security")) {
    if (!section_ok(*security, {0})) {
      result.notes.push_back(section_failure_text("zypper list-patches", *security));
    } else {
      outcome.security = count_zypper_security_patches(security->lines);
    }
  }
  if (const MarkerSection* reboot = output.section("reboot")) {
    const std::string text = joined_lower(*reboot);
    if (reboot->exit_status == 102 ||
        (text.find("have been updated") != std::string::npos && text.find("no core libraries") == std::string::npos)) {
      outcome.reboot_required = true;
    }
  }
}

template <class Parse>
std::vector<PendingPackage> line_packages(const MarkerSection& section, Parse parse) {
  std::vector<PendingPackage> out;
  for (const std::string& line : section.lines) {
    if (auto p = parse(line)) out.push_back(std::move(*p));
  }
  return out;
}

// The refresh and list sections that apk and pkg print the same way.
template <class Parse>
void read_refresh_and_list(const MarkerOutput& output, std::string_view refresh_label, std::string_view list_label,
                           Parse parse, UpdateCheckOutcome& outcome) {
  if (const MarkerSection* refresh = output.section("refresh"); refresh && !section_ok(*refresh, {0})) {
    set_error(outcome, section_failure_text(refresh_label, *refresh), true);
  }
  const MarkerSection* list = output.section("list");
  if (!list) {
    set_error(outcome, "The list of updates is missing", false);
    return;
  }
  if (!section_ok(*list, {0})) set_error(outcome, section_failure_text(list_label, *list), false);
  outcome.packages = line_packages(*list, parse);
}

void read_pacman(const MarkerOutput& output, UpdateCheckOutcome& outcome) {
  if (const MarkerSection* check = output.section("checkupdates")) {
    if (!section_ok(*check, {0, 2})) set_error(outcome, section_failure_text("checkupdates", *check), true);
    outcome.packages = line_packages(*check, parse_pacman_line);
    return;
  }
  if (const MarkerSection* refresh = output.section("refresh"); refresh && !section_ok(*refresh, {0})) {
    set_error(outcome, section_failure_text("pacman -Sy", *refresh), true);
  }
  const MarkerSection* list = output.section("list");
  if (!list) {
    set_error(outcome, "The list of updates is missing", false);
    return;
  }
  if (!section_ok(*list, {0, 1})) set_error(outcome, section_failure_text("pacman -Qu", *list), false);
  outcome.packages = line_packages(*list, parse_pacman_line);
}

void read_pkg(const MarkerOutput& output, PosixCheckResult& result) {
  UpdateCheckOutcome& outcome = result.outcome;
  read_refresh_and_list(output, "pkg update", "pkg version", parse_pkg_version_line, outcome);
  if (const MarkerSection* base = output.section("base")) {
    if (auto target = freebsd_base_target(base->lines)) {
      PendingPackage p;
      p.name = "FreeBSD base system";
      if (outcome.os && outcome.os->starts_with("FreeBSD ")) p.current = outcome.os->substr(8);
      p.available = *target;
      p.origin = "freebsd-update";
      outcome.packages.push_back(std::move(p));
      outcome.base_update = *target;
    } else if (!section_ok(*base, {0}) && joined(base->lines).find("No updates needed") == std::string::npos) {
      result.notes.push_back(section_failure_text("freebsd-update fetch", *base));
    }
  }
  if (const std::string* kernels = output.first("kernels")) {
    const auto both = text_words(*kernels);
    if (both.size() == 2 && both[0] != both[1]) outcome.reboot_required = true;
  }
}

std::optional<std::string> bracketed(std::string_view text, std::string_view opener) {
  const std::size_t at = text.find(opener);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(at + opener.size());
  const std::size_t close = inside.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(inside.substr(0, close));
}

// A Debian package name (two or more of a-z, 0-9, "+", "-", ".", starting
// with a letter or digit), optionally with an architecture after ":".
bool valid_package_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  const std::string_view base = name.substr(0, colon);
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (base.size() < 2 || !lower_or_digit(base.front())) return false;
  for (char c : base) {
    if (!lower_or_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view arch = name.substr(colon + 1);
  if (arch.empty()) return false;
  for (char c : arch) {
    if (!lower_or_digit(c) && c != '-') return false;
  }
  return true;
}

std::optional<PendingPackage> simulation_line(std::string_view line) {
  const std::string_view rest = line.substr(5);
  const auto rest_words = text_words(rest);
  if (rest_words.empty()) return std::nullopt;
  PendingPackage p;
  p.name = std::string(rest_words.front());
  const std::size_t open = rest.find(" (");
  if (open == std::string_view::npos) return std::nullopt;
  // The installed version stands before the candidate's parenthesis: a new
  // package has none, and the architecture in brackets inside is no version.
  if (auto current = bracketed(rest.substr(0, open), " ["); current && current->find(' ') == std::string::npos) {
    p.current = current;
  }
  std::string_view paren = rest.substr(open + 2);
  const auto paren_words = text_words(paren);
  if (paren_words.empty()) return std::nullopt;
  p.available = std::string(paren_words.front());
  std::string_view stripped = paren;
  while (!stripped.empty() && stripped.back() == ')') stripped.remove_suffix(1);
  if (const std::size_t space = stripped.find(' '); space != std::string_view::npos) {
    std::string_view origin = stripped.substr(space + 1);
    if (const std::size_t arch = origin.rfind(" ["); arch != std::string_view::npos) origin = origin.substr(0, arch);
    if (!origin.empty()) p.origin = std::string(origin);
  }
  p.security = paren.find("-security") != std::string_view::npos;
  return p;
}

std::optional<PendingPackage> listing_line(std::string_view line) {
  const std::size_t slash = line.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view name = line.substr(0, slash);
  if (name.find(' ') != std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(slash + 1);
  if (rest.find("upgradable from") == std::string_view::npos) return std::nullopt;
  const auto rest_words = text_words(rest);
  if (rest_words.size() < 2) return std::nullopt;
  PendingPackage p;
  p.name = std::string(name);
  p.origin = std::string(rest_words[0]);
  p.available = std::string(rest_words[1]);
  p.current = bracketed(rest, "[upgradable from: ");
  // A suite of security updates anywhere in the comma-separated origins.
  std::string_view origins = rest_words[0];
  for (;;) {
    const std::size_t comma = origins.find(',');
    const std::string_view one = origins.substr(0, comma);
    const auto ends_with = [&](std::string_view tail) {
      return one.size() >= tail.size() && one.substr(one.size() - tail.size()) == tail;
    };
    if (ends_with("-security") || one == "security" || ends_with("/updates")) p.security = true;
    if (comma == std::string_view::npos) break;
    origins.remove_prefix(comma + 1);
  }
  return p;
}

}  // namespace

const std::string* MarkerOutput::first(std::string_view key) const {
  for (const auto& [k, v] : markers) {
    if (k == key) return &v;
  }
  return nullptr;
}

const MarkerSection* MarkerOutput::section(std::string_view name) const {
  auto found = sections.find(name);
  return found == sections.end() ? nullptr : &found->second;
}

MarkerOutput parse_marker_output(std::string_view stdout_text) {
  MarkerOutput out;
  std::optional<std::pair<std::string, MarkerSection>> open;
  const auto store = [&](std::string name, MarkerSection section) { out.sections[std::move(name)] = std::move(section); };
  for (std::string_view line : split_lines(stdout_text)) {
    if (line.substr(0, kMarker.size()) != kMarker) {
      if (open) open->second.lines.emplace_back(line);
      continue;
    }
    const std::string_view body = line.substr(kMarker.size());
    const std::size_t space = body.find(' ');
    const std::string_view key = body.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : body.substr(space + 1);
    if (key == "begin") {
      open.emplace(std::string(trim_white_space(rest)), MarkerSection{});
    } else if (key == "end") {
      const auto parts = text_words(rest);
      const std::string name = parts.empty() ? std::string() : std::string(parts[0]);
      const std::optional<std::int32_t> status = parts.size() > 1 ? status_word(parts[1]) : std::nullopt;
      if (open && open->first == name) {
        open->second.exit_status = status;
        store(name, std::move(open->second));
      } else {
        if (open) store(open->first, std::move(open->second));
        store(name, MarkerSection{{}, status});
      }
      open.reset();
    } else {
      // A value keeps its leading tabs: the first column of a Windows
      // update row is its KB number, empty for updates that have none.
      std::string_view value = trim_white_space_end(rest);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      out.markers.emplace_back(std::string(key), std::string(value));
    }
  }
  if (open) store(open->first, std::move(open->second));
  return out;
}

std::string_view posix_script_prelude() {
  return R"sh(export LC_ALL=C LANG=C
PATH="$PATH:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
export PATH
M() { printf '@@qor:%s\n' "$*"; }
S() { if [ "$(id -u)" = 0 ]; then env "$@"; else sudo -n "$@"; fi; }
sec() { _n=$1; shift; M "begin $_n"; "$@" 2>&1; _r=$?; M "end $_n $_r"; return $_r; }
detect() {
  os=$(uname -s 2>/dev/null); m=
  if [ "$os" = FreeBSD ]; then m=pkg; else
    for _c in apt-get dnf yum zypper pacman apk; do
      if command -v "$_c" >/dev/null 2>&1; then m=$_c; break; fi
    done
  fi
}
bootid() { cat /proc/sys/kernel/random/boot_id 2>/dev/null || sysctl -n kern.boottime 2>/dev/null; }
)sh";
}

std::string posix_check_script() {
  return std::string(posix_script_prelude()) + R"sh(facts() {
  M "os $os"
  if [ "$os" = FreeBSD ]; then M "name FreeBSD $(freebsd-version -u 2>/dev/null)"
  elif [ -r /etc/os-release ]; then M "name $(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '"')"; fi
  M "kernel $(uname -r 2>/dev/null)"
  M "manager $m"
  M "bootid $(bootid)"
}
kernel_reboot() {
  r=$(uname -r)
  if [ -n "$(ls -A /lib/modules 2>/dev/null)" ]; then
    if [ -d "/lib/modules/$r" ]; then M "reboot no"; else M "reboot yes the running kernel $r is no longer installed"; fi
  else M "reboot unknown"; fi
}
apt_list() { if command -v apt >/dev/null 2>&1; then apt list --upgradable 2>/dev/null; else apt-get -s -q dist-upgrade 2>/dev/null; fi; }
dpkg_journal() { for _j in /var/lib/dpkg/updates/*; do case "${_j##*/}" in *[!0-9]*) ;; *) return 0 ;; esac; done; return 1; }
check_apt() {
  sec refresh S apt-get -q update
  sec list apt_list
  sec upgrade apt-get -s -q dist-upgrade
  if dpkg_journal; then sec audit S apt-get -q -o DPkg::Lock::Timeout=60 check; fi
  if [ -e /var/run/reboot-required ]; then M "reboot yes $(tr '\n' ' ' </var/run/reboot-required.pkgs 2>/dev/null)"; else M "reboot no"; fi
}
check_dnf() {
  sec list S dnf -q check-update --refresh
  sec security S dnf -q updateinfo list --security
  sec reboot S dnf -q needs-restarting -r
}
yum_nr() { if command -v needs-restarting >/dev/null 2>&1; then needs-restarting -r; else echo "needs-restarting is not installed"; return 2; fi; }
check_yum() {
  sec list S yum -q check-update
  sec security S yum -q updateinfo list security
  sec reboot yum_nr
}
check_zypper() {
  sec refresh S zypper -n -q refresh
  sec list S zypper -n -q list-updates
  sec security S zypper -n -q list-patches --category security
  sec reboot S zypper -n -q needs-rebooting
  if [ -e /run/reboot-needed ] || [ -e /var/run/reboot-needed ]; then M "reboot yes"; fi
}
pacman_tools() { echo "checkupdates and fakeroot are needed to list updates without changing the package lists (packages pacman-contrib and fakeroot)"; return 127; }
check_pacman() {
  if command -v checkupdates >/dev/null 2>&1 && command -v fakeroot >/dev/null 2>&1; then sec checkupdates checkupdates
  else sec checkupdates pacman_tools; fi
  kernel_reboot
}
check_apk() {
  sec refresh S apk update -q
  sec list apk version -l '<'
  kernel_reboot
}
check_pkg() {
  sec refresh S pkg update -q
  sec list S pkg version -vRL=
  sec base S freebsd-update --not-running-from-cron fetch
  M "kernels $(freebsd-version -k 2>/dev/null) $(freebsd-version -r 2>/dev/null)"
}
last_install() {
  _d=${HOME:-}/.qor-updates
  if [ -n "${HOME:-}" ] && [ -f "$_d/rc" ] && [ ! -L "$_d" ] && [ -O "$_d" ]; then
    M "installed $(cat "$_d/rc")"; mv -f "$_d/rc" "$_d/rc.seen"
  fi
}
detect
facts
last_install
case "$m" in
  apt-get) check_apt ;;
  dnf) check_dnf ;;
  yum) check_yum ;;
  zypper) check_zypper ;;
  pacman) check_pacman ;;
  apk) check_apk ;;
  pkg) check_pkg ;;
  *) M nomanager ;;
esac
M done
)sh";
}

std::string output_summary(std::string_view text) {
  std::string summary;
  std::size_t kept = 0;
  for (std::string_view line : split_lines(text)) {
    line = trim_white_space(line);
    if (line.empty() || line.substr(0, kAptWarning.size()) == kAptWarning) continue;
    summary += (kept ? " / " : "") + std::string(line);
    if (++kept == 3) break;
  }
  // Count Unicode scalar values: every byte that does not continue a sequence.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < summary.size(); ++i) {
    if ((static_cast<unsigned char>(summary[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kSummaryChars) return summary.substr(0, i) + "\u2026";
  }
  return summary;
}

std::optional<std::string> find_sudo_refusal(std::string_view text) {
  static constexpr std::string_view kSigns[] = {
      "sudo: a password is required", "is not allowed to execute", "is not in the sudoers file", "may not run sudo",
      "sudo: a terminal is required", "you must have a tty to run sudo",
      "not allowed to set the following environment variables",
  };
  for (std::string_view line : split_lines(text)) {
    line = trim_white_space(line);
    const std::string lower = lower_ascii(line);
    bool refused = lower.rfind("sudo:", 0) == 0 && lower.find("not found") != std::string::npos;
    for (std::string_view sign : kSigns) refused = refused || lower.find(sign) != std::string::npos;
    if (refused) return std::string(line);
  }
  return std::nullopt;
}

std::string section_failure_text(std::string_view label, const MarkerSection& section) {
  std::string text = std::string(label) + " failed";
  if (section.exit_status) text += " (exit status " + std::to_string(*section.exit_status) + ")";
  if (std::string summary = output_summary(joined(section.lines)); !summary.empty()) text += ": " + summary;
  return text;
}

std::vector<PendingPackage> parse_update_list(const std::vector<std::string>& lines,
                                              std::vector<std::string>* rejected) {
  std::vector<PendingPackage> packages;
  for (const std::string& raw : lines) {
    const std::string_view line = trim_white_space(raw);
    auto package = line.size() >= 5 && line.substr(0, 5) == "Inst " ? simulation_line(line) : listing_line(line);
    if (!package) continue;
    // A name that is none could reach a command line as an option or a
    // pattern; it is no package any run would install.
    if (!valid_package_name(package->name)) {
      if (rejected) rejected->push_back(std::move(package->name));
      continue;
    }
    packages.push_back(std::move(*package));
  }
  return packages;
}

void note_detached_install(HostUpdateState& state, std::int32_t status) {
  if (!state.last_run || state.last_run->status == FleetRunStatus::Running ||
      state.last_run->status == FleetRunStatus::Succeeded) {
    return;
  }
  HostUpdateRun& run = *state.last_run;
  const std::string text = status == 0 ? "the install went on on the host and finished"
                                       : "the install went on on the host and failed with exit status " +
                                             std::to_string(status);
  run.message = run.message && !run.message->empty() ? *run.message + "; " + text
                                                     : std::string(1, static_cast<char>(text[0] - 'a' + 'A')) + text.substr(1);
  if (status == 0) run.installed = true;
}

SecuritySelection security_selection(const PosixCheckResult& check) {
  SecuritySelection chosen;
  for (const PendingPackage& p : check.outcome.packages) {
    if (p.security) chosen.install.push_back(p.name);
  }
  for (const PendingPackage& p : check.kept_back) {
    if (p.security) chosen.kept_back.push_back(p.name);
  }
  chosen.rejected = check.rejected_names;
  return chosen;
}

std::optional<std::string> posix_install_failure_text(std::uint32_t status, std::string_view marker_text,
                                                      std::string_view output_tail) {
  const MarkerOutput markers = parse_marker_output(marker_text);
  const std::string* marker = markers.first("manager");
  const ManagerName* manager = marker ? manager_named(*marker) : nullptr;
  if (auto refusal = find_sudo_refusal(output_tail)) {
    return "The admin account could not run " + std::string(manager ? manager->label : "the package manager") +
           " through sudo: " + *refusal;
  }
  if (!manager || manager->manager != PackageManager::Apt) return std::nullopt;
  // The failing command is the last: apt prints its errors and warnings
  // together at its end, so the reason is the last such block, not the
  // errors of a refresh the install went on after.
  const std::vector<std::string_view> lines = split_lines(output_tail);
  std::size_t end = lines.size();
  while (end > 0 && !trim_white_space(lines[end - 1]).starts_with("E: ")) --end;
  std::size_t begin = end;
  while (begin > 0 && starts_with_any(trim_white_space(lines[begin - 1]), {"E: ", "W: "})) --begin;
  std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                                 lines.begin() + static_cast<std::ptrdiff_t>(end));
  const std::string errors = apt_lines_summary(block, {"E: "});
  if (errors.empty()) return std::nullopt;
  std::string text = "apt-get failed (exit status " + std::to_string(status) + "): " + errors;
  // dpkg names each package it gives up on in one line of its own, which
  // stays whole however its output and apt's interleave.
  constexpr std::string_view kGaveUp = "dpkg: error processing package ";
  std::string names;
  for (std::size_t i = 0; i < begin; ++i) {
    const std::string_view line = trim_white_space(lines[i]);
    if (!line.starts_with(kGaveUp)) continue;
    const auto words = text_words(line.substr(kGaveUp.size()));
    if (words.empty() || !valid_package_name(words.front())) continue;
    if (names.find(std::string(words.front())) == std::string::npos) names += (names.empty() ? "" : ", ") + std::string(words.front());
  }
  if (!names.empty()) text += "; dpkg could not finish " + output_summary(names);
  return text;
}

void read_check_facts(const MarkerOutput& output, PosixCheckResult& result) {
  const auto fact = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* value = output.first(key);
    if (!value || value->empty()) return std::nullopt;
    return *value;
  };
  result.outcome.os = fact("name");
  result.outcome.kernel = fact("kernel");
  result.boot_id = fact("bootid").value_or("");
}

PosixCheckResult check_updates(std::string_view stdout_text, std::string_view stderr_text,
                               std::optional<std::int32_t> exit_status) {
  PosixCheckResult result;
  UpdateCheckOutcome& outcome = result.outcome;
  const MarkerOutput output = parse_marker_output(stdout_text);
  read_check_facts(output, result);
  const ManagerName* manager = output.first("manager") ? manager_named(*output.first("manager")) : nullptr;
  if (manager) outcome.manager = manager->manager;
  if (const std::string* installed = output.first("installed")) result.detached_install = status_word(*installed);

  if (!output.first("done")) {
    std::string text = "The check did not finish";
    if (exit_status) text += " (exit status " + std::to_string(*exit_status) + ")";
    std::string summary = output_summary(stderr_text);
    if (summary.empty()) summary = output_summary(stdout_text);
    if (!summary.empty()) text += ": " + summary;
    outcome.error = std::move(text);
    return result;
  }
  if (output.first("nomanager")) {
    outcome.error = "No supported package manager found (apt, dnf, yum, zypper, pacman, apk or FreeBSD pkg)";
    return result;
  }
  if (!manager) {
    outcome.error = "The check did not name a package manager";
    return result;
  }
  for (std::string_view name : {"refresh", "list", "security", "reboot", "checkupdates", "base", "audit"}) {
    const MarkerSection* section = output.section(name);
    if (!section) continue;
    if (auto refusal = find_sudo_refusal(joined(section->lines))) {
      outcome.error = "The admin account could not run " + std::string(manager->label) + " through sudo: " + *refusal;
      return result;
    }
  }
  switch (manager->manager) {
    case PackageManager::Apt: read_apt(output, result); break;
    case PackageManager::Dnf:
    case PackageManager::Yum: read_dnf(output, manager->label, result); break;
    case PackageManager::Zypper: read_zypper(output, result); break;
    case PackageManager::Pacman: read_pacman(output, outcome); break;
    case PackageManager::Apk: read_refresh_and_list(output, "apk update", "apk version", parse_apk_line, outcome); break;
    case PackageManager::FreebsdPkg: read_pkg(output, result); break;
    case PackageManager::WindowsUpdate: break;
  }
  for (const auto& [key, value] : output.markers) {
    if (key == "reboot" && (value == "yes" || value.rfind("yes ", 0) == 0)) outcome.reboot_required = true;
  }
  return result;
}

}  // namespace qor
