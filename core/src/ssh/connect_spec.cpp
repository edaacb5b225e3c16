#include "qor/ssh/connect_spec.hpp"

#include <cstdio>

#include "qor/ssh/ssh_context.hpp"

namespace qor {
namespace {

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

template <typename T, typename F>
std::string optional_text(const std::optional<T>& value, F render) {
  return value ? "Some(" + render(*value) + ")" : std::string("None");
}

}  // namespace

std::string ConnectSpec::to_string() const {
  std::string out = "ConnectSpec { pool_key: " + debug_quoted(pool_key);
  out += ", label: " + debug_quoted(label);
  out += ", address: " + debug_quoted(address);
  out += ", port: " + std::to_string(port);
  out += ", username: " + debug_quoted(username);
  out += ", credential_id: " + optional_text(credential_id, [](const Uuid& id) { return id.to_string(); });
  out += ", start_directory: " + optional_text(start_directory, [](const std::string& s) { return debug_quoted(s); });
  out += ", jump: " + (jump ? "Some(" + jump->to_string() + ")" : std::string("None"));
  out += std::string(", key_only: ") + (key_only ? "true" : "false") + " }";
  return out;
}

std::size_t ConnectSpec::jump_depth() const {
  std::size_t depth = 0;
  for (const ConnectSpec* hop = jump.get(); hop != nullptr; hop = hop->jump.get()) ++depth;
  return depth;
}

std::string host_pattern(const std::string& host, std::uint16_t port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

std::chrono::seconds SshContext::keepalive_for(std::optional<std::uint32_t> keepalive_seconds) {
  if (!keepalive_seconds) return std::chrono::seconds(15);
  return std::chrono::seconds(std::max<std::uint32_t>(*keepalive_seconds, 5));
}

}  // namespace qor
