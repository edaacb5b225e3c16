#pragma once

// The SSH agent named by SSH_AUTH_SOCK: its identities, and a connection
// that passes sign requests on. Every answer is read through ByteReader, so
// a short or lying agent can only produce an error.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/key_formats/public_key.hpp"

namespace qor {

// One identity as the agent lists it: a key or an OpenSSH certificate blob.
struct AgentIdentity {
  std::vector<std::uint8_t> blob;
  std::string comment;
};

// An agent answer larger than this is refused, as OpenSSH's own client does.
inline constexpr std::uint32_t kMaxAgentMessage = 256 * 1024;

// One connection to an agent. Requests are blocking, bounded by a time
// limit per read and write, and meant for a blocking-pool thread or a
// thread of their own.
class AgentConnection {
 public:
  // The agent at SSH_AUTH_SOCK; an error when it is unset or nobody listens.
  static tl::expected<AgentConnection, std::string> open_default();
  static tl::expected<AgentConnection, std::string> open(const std::string& socket_path);

  AgentConnection(AgentConnection&& other) noexcept;
  AgentConnection& operator=(AgentConnection&& other) noexcept;
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;
  ~AgentConnection();

  // The identities in the agent's order (request 11, answer 12).
  tl::expected<std::vector<AgentIdentity>, std::string> identities();
  // One request message (without its length) and the agent's answer.
  tl::expected<std::vector<std::uint8_t>, std::string> exchange(std::span<const std::uint8_t> request);

 private:
  explicit AgentConnection(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Message numbers of the agent protocol that both the client and the login
// relay use.
inline constexpr std::uint8_t kAgentFailure = 5;
inline constexpr std::uint8_t kAgentRequestIdentities = 11;
inline constexpr std::uint8_t kAgentIdentitiesAnswer = 12;

// One message of the agent protocol on a connected socket: a u32 length,
// then that many bytes (at most kMaxAgentMessage). A negative time limit
// waits for ever.
tl::expected<std::vector<std::uint8_t>, std::string> read_agent_message(int fd, int limit_ms);
tl::expected<void, std::string> write_agent_message(int fd, std::span<const std::uint8_t> message);

// Reads an identities answer (message 12).
tl::expected<std::vector<AgentIdentity>, std::string> parse_identities_answer(std::span<const std::uint8_t> message);

// The public key an identity stands for: the key itself, or the key a
// certificate certifies.
tl::expected<PublicKey, std::string> identity_public_key(const AgentIdentity& identity);

// One key an agent offers, as the credential editor lists it.
struct AgentKey {
  std::string source;
  std::string algorithm;
  std::string fingerprint;
  std::string comment;
  friend bool operator==(const AgentKey&, const AgentKey&) = default;
  static constexpr auto json_fields() {
    return json::record("AgentKey", json::field("source", &AgentKey::source),
                        json::field("algorithm", &AgentKey::algorithm),
                        json::field("fingerprint", &AgentKey::fingerprint),
                        json::field("comment", &AgentKey::comment));
  }
};

// The name under which the SSH_AUTH_SOCK agent's keys are listed.
inline constexpr std::string_view kAgentSource = "OpenSSH agent";

// The keys of every agent that answers; an agent that does not answer adds
// nothing. Blocking.
std::vector<AgentKey> list_agent_keys();
// The records of one agent's identities, in its order; identities whose
// blob does not read are left out.
std::vector<AgentKey> agent_keys(std::string_view source, const std::vector<AgentIdentity>& identities);

}  // namespace qor

extern template struct qor::json::Codec<qor::AgentKey>;
extern template struct qor::json::Codec<std::vector<qor::AgentKey>>;
