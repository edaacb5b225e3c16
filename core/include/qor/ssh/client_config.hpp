#pragma once

// The one client configuration every SSH connection runs with: algorithm
// lists in order of preference, rekey limits, keepalive and channel sizes.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct AlgorithmPreferences {
  // The last four are protocol markers, not algorithms; a client sends only
  // its own ("-c") forms.
  static constexpr std::array<std::string_view, 13> kex{
      "mlkem768x25519-sha256",        "curve25519-sha256",
      "curve25519-sha256@libssh.org", "diffie-hellman-group-exchange-sha256",
      "diffie-hellman-group18-sha512", "diffie-hellman-group17-sha512",
      "diffie-hellman-group16-sha512", "diffie-hellman-group15-sha512",
      "diffie-hellman-group14-sha256", "ext-info-c",
      "ext-info-s",                   "kex-strict-c-v00@openssh.com",
      "kex-strict-s-v00@openssh.com"};
  static constexpr std::array<std::string_view, 7> host_keys{
      "ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
      "rsa-sha2-512", "rsa-sha2-256",        "ssh-rsa"};
  // No host certificates are asked for, so servers always present a plain key.
  static constexpr std::array<std::string_view, 0> host_key_certificates{};
  static constexpr std::array<std::string_view, 5> ciphers{
      "chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr"};
  static constexpr std::array<std::string_view, 4> macs{
      "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256"};
  static constexpr std::array<std::string_view, 3> compression{"none", "zlib", "zlib@openssh.com"};
};

// The lists as this client offers them: each preference list in its order,
// less what the SSH library cannot do. The key-exchange list is given as it
// goes on the wire, with the client markers that the library appends itself.
struct OfferedAlgorithms {
  std::vector<std::string> kex;
  std::vector<std::string> host_keys;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  std::vector<std::string> compression;
  // Names of the preference lists left out because the library lacks them
  // (server markers are never sent by a client and are not listed here).
  std::vector<std::string> dropped;
};
const OfferedAlgorithms& offered_algorithms();

// The offered host-key algorithms for a host whose keys on record are of
// these types: the algorithms that yield a key of one of them first, then
// the rest, each part in the offered order. Nothing is added or dropped.
std::vector<std::string> host_keys_preferring(std::span<const std::string> known_types);

struct SshClientConfig {
  static constexpr std::uint64_t rekey_bytes = 1ull << 30;
  static constexpr std::chrono::seconds rekey_time{3600};
  static constexpr unsigned unanswered_keepalives = 3;
  static constexpr std::uint32_t channel_window = 2 * 1024 * 1024;
  static constexpr std::uint32_t max_channel_packet = 32768;
  static constexpr std::chrono::seconds tcp_connect_limit{15};
  static constexpr std::chrono::seconds handshake_limit{660};
  // Idle pooled connections close this long after their last lease ends.
  static constexpr std::chrono::seconds idle_close{30};
};

std::string join_names(std::span<const std::string> names);

}  // namespace qor
