#include "qor/ssh/agent.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qor/json/record_impl.hpp"
#include "qor/key_formats/byte_reader.hpp"

template struct qor::json::Codec<qor::AgentKey>;
template struct qor::json::Codec<std::vector<qor::AgentKey>>;

namespace qor {
namespace {

// A local agent answers at once; one that does not within this time is
// taken as gone, so that nobody waits on it for ever.
constexpr int kAgentIoLimitMs = 30'000;

std::string errno_text(int error) { return std::strerror(error); }

// Waits until the socket is ready for `events`; false on time-out.
bool wait_ready(int fd, short events, int limit_ms = kAgentIoLimitMs) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&entry, 1, limit_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

tl::expected<void, std::string> send_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!wait_ready(fd, POLLOUT)) return tl::unexpected(std::string("the agent did not take the request"));
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return tl::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<void, std::string> read_all(int fd, std::span<std::uint8_t> bytes, int limit_ms = kAgentIoLimitMs) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!wait_ready(fd, POLLIN, limit_ms)) return tl::unexpected(std::string("the agent did not answer"));
    const ssize_t n = ::recv(fd, bytes.data() + done, bytes.size() - done, 0);
    if (n == 0) return tl::unexpected(std::string("the agent closed the connection"));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return tl::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The number of length-prefixed fields of a key type's public blob after
// its name; none for types this program does not know.
std::optional<int> key_field_count(std::string_view type) {
  if (type == "ssh-ed25519") return 1;
  if (type == "ssh-rsa") return 2;
  if (type.starts_with("ecdsa-sha2-")) return 2;
  if (type == "ssh-dss") return 4;
  if (type == "sk-ecdsa-sha2-nistp256@openssh.com") return 3;
  if (type == "sk-ssh-ed25519@openssh.com") return 2;
  return std::nullopt;
}

}  // namespace

tl::expected<AgentConnection, std::string> AgentConnection::open_default() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return tl::unexpected(std::string("SSH_AUTH_SOCK is not set"));
  return open(path);
}

tl::expected<AgentConnection, std::string> AgentConnection::open(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(address.sun_path))
    return tl::unexpected(std::string("the agent socket path is too long"));
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(errno_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(errno_text(error));
  }
  return AgentConnection(fd);
}

AgentConnection::AgentConnection(AgentConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AgentConnection& AgentConnection::operator=(AgentConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AgentConnection::~AgentConnection() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<void, std::string> write_agent_message(int fd, std::span<const std::uint8_t> message) {
  WireWriter out;
  out.string(message);
  return send_all(fd, out.view());
}

tl::expected<std::vector<std::uint8_t>, std::string> read_agent_message(int fd, int limit_ms) {
  std::uint8_t header[4];
  if (auto got = read_all(fd, header, limit_ms); !got) return tl::unexpected(got.error());
  ByteReader in(std::span<const std::uint8_t>(header, 4));
  const std::uint32_t size = in.u32().value_or(0);
  if (size == 0 || size > kMaxAgentMessage) return tl::unexpected(std::string("an agent message has a bad length"));
  std::vector<std::uint8_t> message(size);
  if (auto got = read_all(fd, message, limit_ms); !got) return tl::unexpected(got.error());
  return message;
}

tl::expected<std::vector<std::uint8_t>, std::string> AgentConnection::exchange(std::span<const std::uint8_t> request) {
  if (fd_ < 0) return tl::unexpected(std::string("the agent connection is closed"));
  if (auto sent = write_agent_message(fd_, request); !sent) return tl::unexpected(sent.error());
  return read_agent_message(fd_, kAgentIoLimitMs);
}

tl::expected<std::vector<AgentIdentity>, std::string> AgentConnection::identities() {
  const std::uint8_t request[] = {kAgentRequestIdentities};
  auto answer = exchange(request);
  if (!answer) return tl::unexpected(answer.error());
  return parse_identities_answer(*answer);
}

tl::expected<std::vector<AgentIdentity>, std::string> parse_identities_answer(std::span<const std::uint8_t> message) {
  ByteReader in(message);
  const auto type = in.u8();
  if (type == kAgentFailure) return tl::unexpected(std::string("the agent refused to list its keys"));
  if (type != kAgentIdentitiesAnswer) return tl::unexpected(std::string("the agent's answer is not a key list"));
  const auto count = in.u32();
  if (!count) return tl::unexpected(std::string("the agent's key list is damaged"));
  std::vector<AgentIdentity> identities;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Each entry takes at least eight bytes, so a lying count runs out here.
    auto blob = in.string();
    auto comment = in.text();
    if (!blob || !comment) return tl::unexpected(std::string("the agent's key list is damaged"));
    identities.push_back(AgentIdentity{{blob->begin(), blob->end()}, std::string(*comment)});
  }
  if (!in.at_end()) return tl::unexpected(std::string("the agent's key list is damaged"));
  return identities;
}

tl::expected<PublicKey, std::string> identity_public_key(const AgentIdentity& identity) {
  auto key = parse_public_key_blob(identity.blob);
  if (!key) return tl::unexpected(key.error());
  key->comment = identity.comment;
  if (!is_certificate_type(key->algorithm)) return key;
  // The certified key's blob is its type name and the key fields that
  // follow the certificate's nonce.
  ByteReader in(identity.blob);
  in.text();
  in.string();  // nonce
  const std::string base = certified_type(key->algorithm);
  const auto fields = key_field_count(base);
  if (!fields) return tl::unexpected("the " + key->algorithm + " certificate has a key of an unknown type");
  const std::size_t start = identity.blob.size() - in.remaining();
  for (int i = 0; i < *fields; ++i) in.string();
  if (in.failed()) return tl::unexpected("the " + key->algorithm + " key data is damaged");
  const std::size_t end = identity.blob.size() - in.remaining();
  WireWriter out;
  out.string(base);
  out.bytes(std::span<const std::uint8_t>(identity.blob).subspan(start, end - start));
  auto view = out.view();
  return PublicKey{base, {view.begin(), view.end()}, identity.comment};
}

std::vector<AgentKey> agent_keys(std::string_view source, const std::vector<AgentIdentity>& identities) {
  std::vector<AgentKey> keys;
  for (const auto& identity : identities) {
    auto key = identity_public_key(identity);
    if (!key) continue;
    keys.push_back(AgentKey{std::string(source), key->algorithm, fingerprint_text(*key), identity.comment});
  }
  return keys;
}

std::vector<AgentKey> list_agent_keys() {
  auto agent = AgentConnection::open_default();
  if (!agent) return {};
  auto identities = agent->identities();
  if (!identities) return {};
  return agent_keys(kAgentSource, *identities);
}

}  // namespace qor
