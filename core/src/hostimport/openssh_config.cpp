// Reading an OpenSSH client configuration: the Host blocks and the few
// keywords that make a saved host. Settings before the first Host line and
// inside Match blocks apply to nothing; included files are not read.

#include <string>

#include "import_text.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/jump_host_text.hpp"
#include "qor/hostimport/openssh_import.hpp"

namespace qor {
namespace {

using namespace hostimport_detail;

struct Line {
  std::string_view keyword;
  std::string_view value;
};

// "Keyword value", "Keyword=value" and "Keyword = value" all read alike.
Line split_keyword(std::string_view line) {
  std::size_t end = find_white_space(line);
  if (const std::size_t equals = line.find('='); equals < end) end = equals;
  if (end == std::string_view::npos) return {line, {}};
  std::string_view value = line.substr(end);
  for (;;) {
    const std::string_view rest = trim_white_space_start(value);
    if (rest.starts_with('=')) {
      value = rest.substr(1);
    } else {
      value = rest;
      break;
    }
  }
  return {line.substr(0, end), trim_white_space(value)};
}

std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::vector<std::string> jump_hops(std::string_view value) {
  std::vector<std::string> hops;
  for (;;) {
    const std::size_t comma = value.find(',');
    hops.emplace_back(trim_white_space(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return hops;
}

void apply_setting(OpenSshHostEntry& entry, std::string_view keyword, std::string_view value) {
  if (eq_ignore_ascii_case(keyword, "HostName")) {
    if (!entry.host_name) entry.host_name = std::string(value);
  } else if (eq_ignore_ascii_case(keyword, "User")) {
    if (!entry.user) entry.user = std::string(value);
  } else if (eq_ignore_ascii_case(keyword, "Port")) {
    if (!entry.port) entry.port = parse_port_text(value);
  } else if (eq_ignore_ascii_case(keyword, "IdentityFile")) {
    entry.identity_files.push_back(unquoted(value));
  } else if (eq_ignore_ascii_case(keyword, "ProxyJump")) {
    if (!eq_ignore_ascii_case(value, "none") && entry.proxy_jump.empty()) entry.proxy_jump = jump_hops(value);
  }
}

}  // namespace

OpenSshConfig parse_openssh_config(std::string_view text) {
  OpenSshConfig out;
  std::vector<OpenSshHostEntry> block;
  bool skipping = false;
  const auto close_block = [&] {
    for (OpenSshHostEntry& entry : block) out.entries.push_back(std::move(entry));
    block.clear();
  };

  std::size_t number = 0;
  for (std::string_view raw : split_lines(text)) {
    ++number;
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    const auto [keyword, value] = split_keyword(line);
    if (eq_ignore_ascii_case(keyword, "Include")) {
      out.notes.push_back("line " + std::to_string(number) + ": Include " + std::string(value));
    } else if (eq_ignore_ascii_case(keyword, "Match")) {
      close_block();
      out.notes.push_back("line " + std::to_string(number) + ": Match block");
      skipping = true;
    } else if (eq_ignore_ascii_case(keyword, "Host")) {
      close_block();
      skipping = false;
      for (std::string_view piece : split_white_space(value)) {
        if (is_wildcard_pattern(piece)) {
          out.notes.push_back("Host " + std::string(piece) + " (wildcard pattern)");
        } else {
          block.push_back(OpenSshHostEntry{.name = std::string(piece)});
        }
      }
    } else if (!skipping) {
      for (OpenSshHostEntry& entry : block) apply_setting(entry, keyword, value);
    }
  }
  close_block();
  return out;
}

}  // namespace qor
