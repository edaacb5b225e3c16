#include "qor/session/working_dir.hpp"

#include <utility>

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr char kOscEsc = 27;
constexpr char kOscBel = 7;



// Backslash, "x" and two hex digits become that byte; any other backslash
// stays.
std::string decode_field_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int hi = hex_digit_value(text[i + 2]);
      const int lo = hex_digit_value(text[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return from_utf8_lossy(out);
}

std::optional<OscReport> parse_osc3008(std::string_view rest) {
  std::optional<std::string> cwd;
  std::optional<std::string> user;
  std::optional<std::string> host;
  while (true) {
    const auto semi = rest.find(';');
    const std::string_view field = rest.substr(0, semi);
    const auto eq = field.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = field.substr(0, eq);
      const std::string_view value = field.substr(eq + 1);
      if (key == "cwd") {
        cwd = decode_field_value(value);
      } else if (key == "user") {
        user = decode_field_value(value);
      } else if (key == "hostname") {
        host = decode_field_value(value);
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (!cwd) return std::nullopt;
  return OscReport{std::move(*cwd), std::move(host), std::move(user), "osc3008"};
}

std::optional<OscReport> parse_osc7(std::string_view rest) {
  constexpr std::string_view kScheme = "file://";
  if (rest.size() < kScheme.size() || rest.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  rest.remove_prefix(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<std::string> host;
  if (slash > 0) host = std::string(rest.substr(0, slash));
  std::string path = osc_windows_path(from_utf8_lossy(percent_decode(rest.substr(slash))));
  return OscReport{std::move(path), std::move(host), std::nullopt, "osc7"};
}


}  // namespace

std::vector<OscReport> OscScanner::feed(std::string_view chunk) {
  std::vector<OscReport> reports;
  for (const char b : chunk) {
    if (in_osc_) {
      if (escape_) {
        escape_ = false;
        if (b == '\\') {
          finish(reports);
        } else {
          abandon();
          // ESC ] right after an unfinished command starts the next one.
          if (b == ']') in_osc_ = true;
        }
      } else if (b == kOscBel) {
        finish(reports);
      } else if (b == kOscEsc) {
        escape_ = true;
      } else if (body_.size() >= kMaxBody) {
        abandon();
      } else {
        body_.push_back(b);
      }
    } else if (escape_) {
      escape_ = (b == kOscEsc);
      if (b == ']') {
        in_osc_ = true;
        body_.clear();
      }
    } else if (b == kOscEsc) {
      escape_ = true;
    }
  }
  return reports;
}

void OscScanner::abandon() {
  in_osc_ = false;
  escape_ = false;
  body_.clear();
}

void OscScanner::finish(std::vector<OscReport>& out) {
  const std::string text = from_utf8_lossy(body_);
  abandon();
  const auto semi = text.find(';');
  if (semi == std::string::npos) return;
  const std::string_view command = std::string_view(text).substr(0, semi);
  const std::string_view rest = std::string_view(text).substr(semi + 1);
  std::optional<OscReport> report;
  if (command == "3008") {
    report = parse_osc3008(rest);
  } else if (command == "7") {
    report = parse_osc7(rest);
  }
  if (report) out.push_back(std::move(*report));
}

std::string osc_windows_path(std::string_view path) {
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() <= 2 || path[0] != '/' || !is_letter(path[1]) || path[2] != ':') return std::string(path);
  if (path.size() > 3 && path[3] != '/' && path[3] != '\\') return std::string(path);
  const char letter = (path[1] >= 'a' && path[1] <= 'z') ? static_cast<char>(path[1] - 'a' + 'A') : path[1];
  std::string out = {'/', letter, ':'};
  std::string_view rest = path.substr(3);
  if (rest.empty()) {
    out.push_back('/');
    return out;
  }
  for (const char c : rest) out.push_back(c == '\\' ? '/' : c);
  return out;
}

bool CwdIdentity::matches(const OscReport& report) {
  if (report.user && user && *report.user != *user) return false;
  if (!report.host) return true;
  if (host) return eq_ignore_ascii_case(*report.host, *host);
  host = report.host;
  return true;
}

}  // namespace qor
