#pragma once

// The context of one SSH operation, and the two seams through which a
// connection asks for decisions it cannot make itself: whether the server's
// host key is trusted, and how to log in.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/ssh/connect_spec.hpp"

namespace qor {

class SshConnection;

// The host key a server proved in the key exchange.
struct HostKey {
  // The SSH algorithm name of the key ("ssh-ed25519", "ssh-rsa", ...); an
  // RSA key is "ssh-rsa" whatever signature hash the exchange used.
  std::string type;
  // "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key blob.
  std::string fingerprint;
  // "type base64", the OpenSSH public-key form without a comment; empty when
  // the key could not be encoded.
  std::string public_key;
};

// The text under which known keys of a host are stored: the host alone on
// port 22, else "[host]:port".
std::string host_pattern(const std::string& host, std::uint16_t port);

// Decides whether a host key is trusted. Called once per connection attempt,
// after the key exchange and before the login; the connection's handshake
// waits for it (within the handshake's time limit).
class HostKeyVerifier {
 public:
  virtual ~HostKeyVerifier() = default;
  // Success lets the connection go on; a refusal is a HostKeyRejected error
  // carrying the sentence that the connection reports.
  virtual asio::awaitable<tl::expected<void, CoreError>> verify_host_key(const std::string& host, std::uint16_t port,
                                                                         const HostKey& key) = 0;
  // The types of the keys on record for the host ("ssh-rsa", ...), asked
  // before the key exchange so that the server is asked first for a key
  // the record can confirm, as OpenSSH does: a host known only by its RSA
  // key is not a changed host. None by default; a failed read gives none,
  // and the check itself then reports it.
  virtual asio::awaitable<std::vector<std::string>> known_key_types(const std::string& host, std::uint16_t port);
};

// Logs a connection in, with the request primitives of SshConnection.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual asio::awaitable<tl::expected<void, CoreError>> login(SshConnection& connection, const ConnectSpec& spec) = 0;
};

struct SshContext {
  // Shown with the questions a connection raises.
  std::optional<std::string> origin;
  // Keepalive interval, whole seconds, at least 5.
  std::chrono::seconds keepalive{15};
  std::shared_ptr<HostKeyVerifier> host_keys;
  std::shared_ptr<Authenticator> login;
  std::optional<Uuid> session_id;

  // The interval for a `keepaliveSeconds` setting: values below 6 give 5 s,
  // settings that cannot be read give 15 s.
  static std::chrono::seconds keepalive_for(std::optional<std::uint32_t> keepalive_seconds);
};

}  // namespace qor
