#pragma once

// A client SSH connection: the handle through which channels are opened,
// logins are made and the connection is ended. Every library call of one
// connection is made by its owner (a strand over its socket); the methods
// here may be called from any task.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/ssh/channel.hpp"
#include "qor/ssh/private_key.hpp"

struct ssh_key_struct;

namespace qor {

class SessionCore;

// The server's answer to one login request. On a refusal (or a partial
// success) `methods` lists what the server says can continue.
struct AuthReply {
  enum class Outcome { accepted, refused, partial };
  Outcome outcome = Outcome::refused;
  std::vector<std::string> methods;

  bool accepted() const noexcept { return outcome == Outcome::accepted; }
  bool allows(std::string_view method) const;
};

// A channel the server opened towards us for a remote port forward, with the
// fields of its open request.
struct ForwardedChannel {
  Channel channel;
  std::string connected_address;
  std::uint32_t connected_port = 0;
  std::string originator_address;
  std::uint32_t originator_port = 0;
};

class SshConnection {
 public:
  SshConnection() = default;
  explicit SshConnection(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}

  bool valid() const noexcept { return core_ != nullptr; }
  // True once the session has ended: the server closed it, the network
  // failed, keepalives went unanswered, or it was disconnected.
  bool is_closed() const;
  // Why it ended, for log lines; empty while it is open.
  std::string close_reason() const;
  const std::string& label() const;

  asio::awaitable<tl::expected<Channel, ChannelOpenError>> open_session();
  // A direct-tcpip channel: the server connects to host:port for us.
  asio::awaitable<tl::expected<Channel, ChannelOpenError>> open_direct_tcpip(std::string host, std::uint16_t port,
                                                                             std::string originator,
                                                                             std::uint16_t originator_port);

  // Asks the server to listen for us ("tcpip-forward"); gives the port it
  // listens on (the one it picked when `port` is 0). Channels for it arrive
  // at the forwarded-channel handler.
  asio::awaitable<tl::expected<std::uint16_t, CoreError>> listen_forward(std::string address, std::uint16_t port);
  asio::awaitable<tl::expected<void, CoreError>> cancel_forward(std::string address, std::uint16_t port);

  // Sends a keep-alive the server must answer ("keepalive@openssh.com" with a
  // reply wanted) and waits for the answer: the connection's round trip. A
  // server that refuses the request still answers it, which is all this
  // measures; it fails only when the connection ends first.
  asio::awaitable<tl::expected<std::chrono::milliseconds, CoreError>> keepalive_round_trip();

  // Sends a disconnect (reason 11, by application) with this description and
  // ends the session. Nothing is reported: an ended session simply stays so.
  asio::awaitable<void> disconnect(std::string description);

  // Login requests, for the Authenticator.
  asio::awaitable<tl::expected<AuthReply, CoreError>> auth_none(std::string user);
  asio::awaitable<tl::expected<AuthReply, CoreError>> auth_password(std::string user, const SecretBuffer& password);
  asio::awaitable<tl::expected<AuthReply, CoreError>> auth_public_key(std::string user, const PrivateKey& key);
  // The same with a key the library decoded elsewhere (borrowed for the call).
  asio::awaitable<tl::expected<AuthReply, CoreError>> auth_public_key(std::string user, ssh_key_struct* key);
  // The last authentication banner the server sent, if any.
  asio::awaitable<std::optional<std::string>> banner();

  const std::shared_ptr<SessionCore>& core() const noexcept { return core_; }

 private:
  std::shared_ptr<SessionCore> core_;
};

}  // namespace qor
