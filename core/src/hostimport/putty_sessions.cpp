// PuTTY's saved sessions: the registry export file's reader and the rows
// that the sessions become. Only SSH sessions can be hosts; the others are
// listed with an error, and proxy settings are reported and dropped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostimport/import_text.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/host_import.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor {
namespace {


constexpr std::array<std::string_view, 8> kKeptValues = {"hostname",    "portnumber",    "protocol",  "username",
                                                         "publickeyfile", "proxymethod", "proxyhost", "proxyport"};

struct QuotedString {
  std::string text;
  std::string_view rest;
};

// A string after its opening quote, up to the quote that closes it; a
// backslash takes the next character literally, whatever it is.
std::optional<QuotedString> read_reg_quoted_string(std::string_view input) {
  QuotedString out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\\') {
      if (i + 1 == input.size()) return std::nullopt;
      out.text.push_back(input[++i]);
    } else if (c == '"') {
      out.rest = input.substr(i + 1);
      return out;
    } else {
      out.text.push_back(c);
    }
  }
  return std::nullopt;
}

// An unsigned 32-bit number in the given base, one optional leading "+";
// none for empty text, any other character or an overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text, unsigned base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = base == 16 ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> session_number(const PuttySession& session, const std::string& key) {
  const auto found = session.values.find(key);
  if (found == session.values.end()) return std::nullopt;
  if (const auto* number = std::get_if<std::uint32_t>(&found->second)) return *number;
  return parse_u32(trim_white_space(std::get<std::string>(found->second)), 10);
}

// The value as trimmed text when it is a non-empty text value.
std::optional<std::string> session_text(const PuttySession& session, const std::string& key) {
  const auto found = session.values.find(key);
  if (found == session.values.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The session a section line opens, or none for a section that is no
// session (a deletion, the sessions key itself, any other key).
std::optional<std::string> section_session(std::string_view inner) {
  if (inner.starts_with('-')) return std::nullopt;
  const std::size_t last = inner.rfind('\\');
  if (last == std::string_view::npos || last + 1 == inner.size()) return std::nullopt;
  const std::string_view before = inner.substr(0, last);
  const std::size_t parent_start = before.rfind('\\');
  const std::string_view parent = parent_start == std::string_view::npos ? before : before.substr(parent_start + 1);
  if (!eq_ignore_ascii_case(parent, "sessions")) return std::nullopt;
  return std::string(inner.substr(last + 1));
}

std::optional<SessionValue> reg_value(std::string_view value) {
  if (value.starts_with('"')) {
    auto text = read_reg_quoted_string(value.substr(1));
    if (!text) return std::nullopt;
    return SessionValue(std::move(text->text));
  }
  if (value.size() >= 6 && value.starts_with("dword:")) {
    auto number = parse_u32(trim_white_space(value.substr(6)), 16);
    if (!number) return std::nullopt;
    return SessionValue(*number);
  }
  return std::nullopt;
}

// Physical lines joined where a line ends in a backslash; a line still
// waiting for its continuation at the end of the text is dropped.
std::vector<std::string> logical_lines(std::string_view text) {
  std::vector<std::string> out;
  ByteReader reader(text);
  std::optional<std::string> pending;
  while (!reader.at_end()) {
    std::string_view line = *reader.line();
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (pending) {
      pending->append(trim_white_space_start(line));
    } else {
      pending.emplace(trim_white_space(line));
    }
    if (pending->ends_with('\\')) {
      pending->pop_back();
      continue;
    }
    out.push_back(std::move(*pending));
    pending.reset();
  }
  return out;
}

std::string_view protocol_label(const std::string& protocol) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels = {{
      {"raw", "Raw"},
      {"bare", "Bare SSH connection"},
      {"telnet", "Telnet"},
      {"rlogin", "Rlogin"},
      {"serial", "Serial"},
      {"supdup", "SUPDUP"},
  }};
  for (const auto& [name, label] : kLabels) {
    if (name == protocol) return label;
  }
  return protocol;
}

std::string_view proxy_label(std::uint32_t method) {
  switch (method) {
    case 1: return "SOCKS 4";
    case 2: return "SOCKS 5";
    case 3: return "HTTP";
    case 4: return "Telnet";
    case 5: return "local command";
    case 6:
    case 7:
    case 8: return "SSH";
    default: return "unknown";
  }
}

HostImportRow session_row(const PuttySession& session, const std::string& display_name, const std::string& host) {
  HostImportRow row;
  const std::string_view trimmed_name = trim_white_space(display_name);
  row.name = trimmed_name.empty() ? host : std::string(trimmed_name);
  row.group_path = {"Imported from PuTTY"};
  row.tags = {"imported"};

  std::string protocol = "ssh";
  if (const auto found = session.values.find("protocol"); found != session.values.end()) {
    if (const auto* text = std::get_if<std::string>(&found->second)) protocol = *text;
  }
  protocol = ascii_lower(trim_white_space(protocol));
  if (protocol != "ssh") {
    row.address = host;
    row.errors.push_back(std::string(protocol_label(protocol)) + " session; only SSH sessions are imported");
    return row;
  }

  std::string_view host_part = host;
  std::string user_part;
  if (const std::size_t at = host.rfind('@'); at != std::string::npos) {
    user_part = std::string(trim_white_space(std::string_view(host).substr(0, at)));
    host_part = trim_white_space(std::string_view(host).substr(at + 1));
  }
  if (host_part.size() > 1 && host_part.starts_with('[') && host_part.ends_with(']')) {
    host_part = host_part.substr(1, host_part.size() - 2);
  }
  row.address = std::string(host_part);
  if (!user_part.empty()) {
    row.username = std::move(user_part);
  } else {
    row.username = session_text(session, "username");
  }
  if (auto problem = check_import_address(row.address)) row.errors.push_back(std::move(*problem));
  if (const auto port = session_number(session, "portnumber")) {
    if (*port >= 1 && *port <= 65535) {
      row.port = static_cast<std::uint16_t>(*port);
    } else {
      row.errors.push_back("Port " + std::to_string(*port) + " is not between 1 and 65535");
    }
  }
  row.key_file = session_text(session, "publickeyfile");
  if (const auto method = session_number(session, "proxymethod"); method && *method != 0) {
    std::string via;
    if (const auto proxy_host = session_text(session, "proxyhost")) {
      via = " via " + *proxy_host;
      if (const auto proxy_port = session_number(session, "proxyport"); proxy_port && *proxy_port != 0) {
        via += ":" + std::to_string(*proxy_port);
      }
    }
    row.warnings.push_back("Proxy (" + std::string(proxy_label(*method)) + via +
                           ") left out; Qorvane has no proxy support");
  }
  return row;
}

}  // namespace

bool is_kept_session_value(std::string_view lower_name) {
  for (const std::string_view kept : kKeptValues) {
    if (kept == lower_name) return true;
  }
  return false;
}

std::vector<PuttySession> parse_putty_reg_text(std::string_view text) {
  std::vector<PuttySession> sessions;
  // The session the lines belong to; none before the first of its section.
  // A position rather than an optional, which GCC 12 warns of wrongly here.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current = kNone;
  for (const std::string& line : logical_lines(text)) {
    if (line.empty() || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      std::string_view inner = std::string_view(line).substr(1);
      if (inner.ends_with(']')) inner.remove_suffix(1);
      current = kNone;
      const auto name = section_session(inner);
      if (!name) continue;
      for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i].name == *name) current = i;
      }
      if (current == kNone) {
        sessions.push_back(PuttySession{*name, {}});
        current = sessions.size() - 1;
      }
      continue;
    }
    if (current == kNone || !line.starts_with('"')) continue;
    auto name = read_reg_quoted_string(std::string_view(line).substr(1));
    if (!name) continue;
    const std::string_view after = trim_white_space_start(name->rest);
    if (!after.starts_with('=')) continue;
    const std::string_view value_text = trim_white_space(after.substr(1));
    if (value_text.empty()) continue;
    auto value = reg_value(value_text);
    if (!value) continue;
    std::string key = ascii_lower(name->text);
    if (!is_kept_session_value(key)) continue;
    sessions[current].values.insert_or_assign(std::move(key), std::move(*value));
  }
  return sessions;
}

std::string decode_putty_session_name(std::string_view name) {
  std::string bytes;
  bytes.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex_digit_value(name[i + 1]) >= 0 && hex_digit_value(name[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit_value(name[i + 1]) * 16 + hex_digit_value(name[i + 2])));
      i += 2;
    } else {
      bytes.push_back(name[i]);
    }
  }
  if (is_valid_utf8(bytes)) return bytes;
  return hostimport_detail::windows_1252_to_utf8(bytes);
}

ImportSourceRows putty_sessions_to_rows(const std::vector<PuttySession>& sessions) {
  ImportSourceRows out;
  for (const PuttySession& session : sessions) {
    const std::string display_name = decode_putty_session_name(session.name);
    std::string host;
    if (const auto found = session.values.find("hostname"); found != session.values.end()) {
      if (const auto* text = std::get_if<std::string>(&found->second)) host = std::string(trim_white_space(*text));
    }
    if (display_name == "Default Settings" && host.empty()) {
      out.notes.emplace_back("Default Settings has no host name, so it was left out");
      continue;
    }
    out.rows.push_back(session_row(session, display_name, host));
  }
  return out;
}

std::optional<std::string> check_import_address(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string("No address");
  // The store's own rule for an address, so a row the preview passes is a
  // host the import can make.
  if (!validate_host_address(trimmed)) return "Address " + std::string(trimmed) + " is not a host name or IP address";
  return std::nullopt;
}

}  // namespace qor
