#include "support/endpoint.hpp"

namespace qor::test {

namespace {

std::string host_pattern(const std::string& host, std::uint16_t port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

}  // namespace

std::string Endpoint::known_hosts_line(std::string_view key_type) const {
  for (const auto& key : host_keys) {
    auto space = key.find(' ');
    if (key.substr(0, space) == key_type) return host_pattern(host, port) + " " + key;
  }
  return {};
}

std::string Endpoint::known_hosts() const {
  std::string lines;
  for (const auto& key : host_keys) lines += host_pattern(host, port) + " " + key + "\n";
  return lines;
}

Endpoint Endpoint::via(std::string relay_host, std::uint16_t relay_port) const {
  Endpoint relayed = *this;
  relayed.host = std::move(relay_host);
  relayed.port = relay_port;
  return relayed;
}

}  // namespace qor::test
