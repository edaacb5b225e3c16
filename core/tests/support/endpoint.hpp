#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::test {

// Where a test server listens and what a client needs to trust it.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::vector<std::string> host_keys;  // "type base64", one per host key

  // "[host]:port type base64" (plain "host" on port 22) for the key of that
  // type, or empty when the server has none.
  std::string known_hosts_line(std::string_view key_type = "ssh-ed25519") const;
  // One line per host key, each ending in a newline.
  std::string known_hosts() const;
  // The same server reached through another address, e.g. a relay; the
  // known_hosts lines follow the new address.
  Endpoint via(std::string relay_host, std::uint16_t relay_port) const;
};

}  // namespace qor::test
