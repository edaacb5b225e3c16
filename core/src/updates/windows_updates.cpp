#include "qor/updates/windows_updates.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "qor/base/text.hpp"
#include "qor/winhost/clixml.hpp"

namespace qor {
namespace {

std::vector<std::string_view> split_tabs(std::string_view value) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t tab = value.find('\t');
    pieces.push_back(value.substr(0, tab));
    if (tab == std::string_view::npos) return pieces;
    value.remove_prefix(tab + 1);
  }
}

std::string joined_rest(const std::vector<std::string_view>& pieces, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < pieces.size(); ++i) text += (i > from ? " " : "") + std::string(pieces[i]);
  return std::string(trim_white_space(text));
}

std::optional<std::uint32_t> unsigned_number(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> signed_number(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::pair<std::string_view, std::string_view> code_and_message(std::string_view value) {
  const std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return {value, {}};
  return {value.substr(0, blank), value.substr(blank + 1)};
}

// The first three lines of plain output, markers left out.
std::string plain_output_digest(std::string_view output) {
  std::string digest;
  int kept = 0;
  while (!output.empty() && kept < 3) {
    const std::size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output = lf == std::string_view::npos ? std::string_view() : output.substr(lf + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || (line.size() >= 6 && line.starts_with("@@qor:"))) continue;
    digest += (kept++ ? " / " : "") + std::string(line);
  }
  return digest;
}

std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = trim_white_space(text.substr(0, lf));
    if (!line.empty()) return std::string(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return {};
}

struct KnownError {
  std::array<std::string_view, 9> codes;
  std::string_view sentence;
};
constexpr std::array<KnownError, 7> kKnownErrors{{
    {{"0x80070005", "0x80240044"},
     "Windows Update refused this account: checking and installing updates needs an administrator account"},
    {{"0x80070422"}, "The Windows Update service is disabled on this host"},
    {{"0x8024402C", "0x80072EE2", "0x80072EE7", "0x80072EFD", "0x80072EFE", "0x8024401C", "0x80244022", "0x8024402F",
      "0x80244010"},
     "Windows Update could not reach its update server"},
    {{"0x8024001E"}, "Windows Update stopped (the service is shutting down)"},
    {{"0x80240016"}, "Another Windows Update installation is running on this host"},
    {{"0x8024000B"}, "The Windows Update operation was cancelled"},
    {{"0x80240438"}, "Windows Update has no update service it may use (blocked by policy?)"},
}};

}  // namespace

std::optional<PendingPackage> parse_wu_update_row(std::string_view value) {
  const auto pieces = split_tabs(value);
  if (pieces.size() < 8) return std::nullopt;
  const std::string kb(trim_white_space(pieces[0]));
  const std::string severity(trim_white_space(pieces[2]));
  const std::string klass(trim_white_space(pieces[3]));
  const std::string title = joined_rest(pieces, 7);
  PendingPackage p;
  p.name = title.empty() ? kb : title;
  if (kb.empty()) {
    p.available = "-";
  } else {
    for (char c : kb) p.available += c == ',' ? std::string(", ") : std::string(1, c);
  }
  if (!klass.empty() && !severity.empty()) {
    p.origin = klass + " (" + severity + ")";
  } else if (!klass.empty()) {
    p.origin = klass;
  } else if (!severity.empty()) {
    p.origin = severity;
  }
  p.security = trim_white_space(pieces[1]) == "1";
  return p;
}

std::optional<WindowsUpdateResult> parse_wu_result_row(std::string_view value) {
  const auto pieces = split_tabs(value);
  if (pieces.size() < 6) return std::nullopt;
  const auto code = unsigned_number(pieces[1]);
  if (!code) return std::nullopt;
  return WindowsUpdateResult{std::string(trim_white_space(pieces[0])), *code, std::string(trim_white_space(pieces[2])),
                             trim_white_space(pieces[3]) == "1", std::string(trim_white_space(pieces[4])),
                             joined_rest(pieces, 5)};
}

std::string windows_update_error_text(std::string_view code, std::string_view message) {
  std::string upper(code);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::size_t at = upper.find("0X"); at != std::string::npos; at = upper.find("0X", at)) upper[at + 1] = 'x';
  if (upper.size() == 10) {
    for (const KnownError& known : kKnownErrors) {
      for (std::string_view listed : known.codes) {
        if (!listed.empty() && listed == upper) return std::string(known.sentence) + " (" + upper + ")";
      }
    }
  }
  return "Windows Update failed (" + upper + ")" + (message.empty() ? std::string() : ": " + std::string(message));
}

bool reboot_state_pending(std::string_view value) {
  std::string_view rest = value;
  for (;;) {
    rest = trim_white_space_start(rest);
    if (rest.empty()) return false;
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    for (std::string_view key : {"cbs=", "wu=", "sysinfo="}) {
      if (word.starts_with(key) && word.substr(key.size()) == "1") return true;
    }
  }
}

PosixCheckResult windows_update_search(std::string_view stdout_text, std::string_view stderr_text,
                                       std::optional<std::int32_t> exit_status) {
  PosixCheckResult result;
  UpdateCheckOutcome& outcome = result.outcome;
  const MarkerOutput output = parse_marker_output(stdout_text);
  read_check_facts(output, result);
  if (const std::string* manager = output.first("manager"); manager && *manager == "windows-update") {
    outcome.manager = PackageManager::WindowsUpdate;
  }
  if (!output.first("done")) {
    std::string detail = first_line(parse_clixml_errors(stderr_text));
    if (detail.empty()) detail = plain_output_digest(stdout_text);
    std::string text = "The Windows Update check did not finish";
    if (exit_status) text += " (exit status " + std::to_string(*exit_status) + ")";
    if (!detail.empty()) text += ": " + detail;
    outcome.error = std::move(text);
    return result;
  }
  outcome.manager = PackageManager::WindowsUpdate;
  for (const auto& [key, value] : output.markers) {
    if (key == "rebootstate" && reboot_state_pending(value)) outcome.reboot_required = true;
  }
  if (const std::string* denied = output.first("denied")) {
    const auto [code, message] = code_and_message(*denied);
    const std::string* elevated = output.first("elevated");
    if (elevated && *elevated == "1") {
      outcome.error = "Windows Update refused the search for this administrator session (" + std::string(code) +
                      "): " + std::string(message);
    } else {
      outcome.error = "Checking for Windows updates needs an administrator account: Windows Update refused this "
                      "standard account over SSH (" +
                      std::string(code) + "). Set up an admin account for this host.";
    }
  } else if (const std::string* failed = output.first("wuerror")) {
    const auto [code, message] = code_and_message(*failed);
    outcome.error = windows_update_error_text(code, message);
  } else if (const std::string* searched = output.first("searched")) {
    std::uint32_t security = 0;
    for (const auto& [key, value] : output.markers) {
      if (key != "upd") continue;
      if (auto p = parse_wu_update_row(value)) {
        security += p->security ? 1 : 0;
        outcome.packages.push_back(std::move(*p));
      }
    }
    outcome.security = security;
    if (*searched == "3") result.notes.emplace_back("Windows Update finished the search with errors; the list may be incomplete");
    if (const std::string* optional = output.first("optional")) {
      if (auto n = unsigned_number(*optional); n && *n != 0) {
        result.notes.push_back(std::to_string(*n) + " optional update" + (*n == 1 ? "" : "s") +
                               " (previews, feature updates) not included; install " + (*n == 1 ? "it" : "them") +
                               " from Windows Update on the host");
      }
    }
    if (const std::string* via = output.first("via"); via && *via == "task") {
      result.notes.emplace_back("Searched through a one-time SYSTEM task: Windows Update refused the SSH session");
    }
  } else if (const std::string* task = output.first("taskfailed")) {
    std::string text = "The Windows Update search through a SYSTEM task failed (exit status " + *task + ")";
    if (const std::string digest = plain_output_digest(stdout_text); !digest.empty()) text += ": " + digest;
    outcome.error = std::move(text);
  } else {
    outcome.error = "The Windows Update search did not report a result";
  }
  return result;
}

WindowsInstallReport read_windows_install(std::string_view stdout_text) {
  WindowsInstallReport report;
  const MarkerOutput output = parse_marker_output(stdout_text);
  bool pending = false;
  for (const auto& [key, value] : output.markers) {
    if (key == "result") {
      if (auto row = parse_wu_result_row(value)) report.results.push_back(std::move(*row));
    } else if (key == "rebootstate" && reboot_state_pending(value)) {
      pending = true;
    }
  }
  if (const std::string* exit = output.first("exit")) report.exit_code = unsigned_number(*exit);
  report.reboot_required = pending || std::any_of(report.results.begin(), report.results.end(),
                                                  [](const WindowsUpdateResult& r) { return r.reboot_required; });
  if (const std::string* failed = output.first("wuerror")) {
    const auto [code, message] = code_and_message(*failed);
    report.error = windows_update_error_text(code, message);
  }
  return report;
}

std::optional<std::string> windows_install_summary(const WindowsInstallReport& report) {
  if (report.error) return report.error;
  if (report.results.empty()) {
    if (report.exit_code) return std::string("Nothing was installed");
    return std::nullopt;
  }
  std::size_t installed = 0;
  std::size_t skipped = 0;
  std::vector<std::string> failures;
  for (const WindowsUpdateResult& r : report.results) {
    if (r.step == "install" && (r.result_code == 2 || r.result_code == 3)) {
      ++installed;
    } else if (r.step == "skip") {
      ++skipped;
    } else {
      failures.push_back((r.kb.empty() ? r.title : r.kb) + ": " + r.hresult);
    }
  }
  std::string text = std::to_string(installed) + " Windows update" + (installed == 1 ? "" : "s") + " installed";
  if (!failures.empty()) {
    text += ", " + std::to_string(failures.size()) + " failed (";
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? ", " : "") + failures[i];
    text += ")";
  }
  if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped (may ask for input)";
  if (report.reboot_required) text += ", restart required";
  return text;
}

std::optional<std::string> windows_exit_status_text(std::uint32_t status) {
  switch (status) {
    case 4: return "Another Windows Update installation is running on this host";
    case 5: return "Installing Windows updates needs an administrator account";
    case 6: return "The Windows Update task could not be started (see the output)";
    default: return std::nullopt;
  }
}

bool windows_same_boot(std::string_view before, std::string_view after) {
  if (before.starts_with("t:") && after.starts_with("t:")) {
    const auto a = signed_number(before.substr(2));
    const auto b = signed_number(after.substr(2));
    if (a && b) return (*a > *b ? *a - *b : *b - *a) <= 60;
  }
  return before == after;
}

}  // namespace qor
