#pragma once

// The short form in which SSH users name a host: an optional user before an
// at sign, a host name or address, an optional port after a colon, and IPv6
// literals in square brackets ("admin@[2001:db8::1]:2222").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

struct JumpHostText {
  std::string host;                 // without brackets; may be empty
  std::optional<std::string> user;  // present (possibly empty) whenever the text holds an at sign
  std::optional<std::uint16_t> port;

  friend bool operator==(const JumpHostText&, const JumpHostText&) = default;
};

// Never fails. Does not trim, change letter case or check the host: the
// callers do that.
JumpHostText parse_jump_host_text(std::string_view text);

// An optional single "+" and then decimal digits, nothing else, with a value
// from 0 to 65535; none for anything else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace qor
