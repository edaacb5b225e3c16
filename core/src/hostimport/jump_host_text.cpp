#include "qor/hostimport/jump_host_text.hpp"

namespace qor {

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Stop before the value can overflow; leading zeros keep it small.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

JumpHostText parse_jump_host_text(std::string_view text) {
  JumpHostText out;
  std::string_view rest = text;
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    out.user = std::string(text.substr(0, at));
    rest = text.substr(at + 1);
  }

  if (rest.starts_with('[')) {
    if (const std::size_t close = rest.find(']', 1); close != std::string_view::npos) {
      out.host = std::string(rest.substr(1, close - 1));
      if (close + 1 < rest.size() && rest[close + 1] == ':') out.port = parse_port_text(rest.substr(close + 2));
      return out;
    }
  }

  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || rest.substr(0, colon).find(':') != std::string_view::npos) {
    // No port, or an IPv6 address written without brackets.
    out.host = std::string(rest);
    return out;
  }
  out.host = std::string(rest.substr(0, colon));
  out.port = parse_port_text(rest.substr(colon + 1));
  return out;
}

}  // namespace qor
