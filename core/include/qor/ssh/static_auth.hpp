#pragma once

// Host-key trust and logins from fixed, in-memory material: known_hosts
// lines, and passwords or private keys held in wiping buffers. For callers
// that know the answers up front (tests, benchmarks, tools); the interactive
// versions ask the user through pending prompts instead.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

// Trusts exactly the keys of OpenSSH known_hosts lines ("pattern[,pattern]
// type base64"); hashed and wildcard patterns are not understood.
class KnownHostsVerifier final : public HostKeyVerifier {
 public:
  explicit KnownHostsVerifier(const std::string& known_hosts_text);
  void add_line(const std::string& line);

  asio::awaitable<tl::expected<void, CoreError>> verify_host_key(const std::string& host, std::uint16_t port,
                                                                 const HostKey& key) override;

 private:
  struct Entry {
    std::vector<std::string> patterns;
    std::string key;  // "type base64"
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Logs in with a password or a private key, chosen by the ConnectSpec's credential
// id (falling back to the one without an id).
class SecretAuthenticator final : public Authenticator {
 public:
  struct Secret {
    std::optional<SecretBuffer> password;
    std::optional<SecretBuffer> private_key;
    std::optional<SecretBuffer> passphrase;
  };

  void set(std::optional<Uuid> credential_id, Secret secret);
  static Secret password(std::string_view password);
  static Secret private_key(std::string_view key_text, std::optional<std::string_view> passphrase = std::nullopt);

  asio::awaitable<tl::expected<void, CoreError>> login(SshConnection& connection, const ConnectSpec& spec) override;

 private:
  std::mutex mutex_;
  std::map<std::optional<Uuid>, Secret> secrets_;
};

}  // namespace qor
