#include "qor/ssh/connection.hpp"

#include <algorithm>

#include "qor/log/log.hpp"
#include "ssh/private_key_impl.hpp"
#include "ssh/session_core.hpp"

namespace qor {
namespace {

std::vector<std::string> method_names(int mask) {
  std::vector<std::string> names;
  if (mask & SSH_AUTH_METHOD_NONE) names.emplace_back("none");
  if (mask & SSH_AUTH_METHOD_PUBLICKEY) names.emplace_back("publickey");
  if (mask & SSH_AUTH_METHOD_HOSTBASED) names.emplace_back("hostbased");
  if (mask & SSH_AUTH_METHOD_PASSWORD) names.emplace_back("password");
  if (mask & SSH_AUTH_METHOD_INTERACTIVE) names.emplace_back("keyboard-interactive");
  if (mask & SSH_AUTH_METHOD_GSSAPI_MIC) names.emplace_back("gssapi-with-mic");
  return names;
}

template <typename Fn>
asio::awaitable<tl::expected<AuthReply, CoreError>> auth_request(const std::shared_ptr<SessionCore>& core, Fn fn) {
  if (!core) co_return tl::make_unexpected(CoreError::connection("not connected"));
  auto result = co_await core->call(
      [&](ssh_session session) {
        const int rc = fn(session);
        // The library's "again" for logins differs from its general one.
        return rc == SSH_AUTH_AGAIN ? SSH_AGAIN : rc;
      });
  switch (result.rc) {
    case SSH_AUTH_SUCCESS:
      co_return AuthReply{AuthReply::Outcome::accepted, {}};
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL: {
      auto list = [core] { return ssh_userauth_list(core->session(), nullptr); };
      const int mask = co_await core->on_strand(std::move(list));
      co_return AuthReply{result.rc == SSH_AUTH_PARTIAL ? AuthReply::Outcome::partial : AuthReply::Outcome::refused,
                          method_names(mask)};
    }
    default:
      co_return tl::make_unexpected(CoreError::connection(
          result.error.empty() ? core->close_reason() : std::move(result.error)));
  }
}

}  // namespace

bool AuthReply::allows(std::string_view method) const {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

bool SshConnection::is_closed() const { return !core_ || core_->is_closed(); }

std::string SshConnection::close_reason() const { return core_ ? core_->close_reason() : std::string("not connected"); }

const std::string& SshConnection::label() const {
  static const std::string none;
  return core_ ? core_->label() : none;
}

asio::awaitable<tl::expected<Channel, ChannelOpenError>> SshConnection::open_session() {
  if (!core_) co_return tl::make_unexpected(ChannelOpenError{0, "not connected"});
  std::function<int(ssh_channel)> open = [](ssh_channel channel) { return ssh_channel_open_session(channel); };
  co_return co_await core_->open_channel(std::move(open));
}

asio::awaitable<tl::expected<Channel, ChannelOpenError>> SshConnection::open_direct_tcpip(
    std::string host, std::uint16_t port, std::string originator, std::uint16_t originator_port) {
  if (!core_) co_return tl::make_unexpected(ChannelOpenError{0, "not connected"});
  std::function<int(ssh_channel)> open = [host = std::move(host), port, originator = std::move(originator),
                                          originator_port](ssh_channel channel) {
    return ssh_channel_open_forward(channel, host.c_str(), port, originator.c_str(), originator_port);
  };
  co_return co_await core_->open_channel(std::move(open));
}

asio::awaitable<tl::expected<std::uint16_t, CoreError>> SshConnection::listen_forward(std::string address,
                                                                                       std::uint16_t port) {
  if (!core_) co_return tl::make_unexpected(CoreError::connection("not connected"));
  auto permit = co_await core_->global_requests().acquire(1, asio::use_awaitable);
  if (!permit) co_return tl::make_unexpected(CoreError::connection("the connection is closing"));
  int bound = 0;
  auto result = co_await core_->call([&](ssh_session session) {
    // From now on the server may open forwarded channels; the owner starts
    // looking for them.
    core_->note_forwards_requested();
    return ssh_channel_listen_forward(session, address.empty() ? nullptr : address.c_str(), port, &bound);
  });
  if (result.rc != SSH_OK) co_return tl::make_unexpected(CoreError::connection(std::move(result.error)));
  co_return static_cast<std::uint16_t>(port != 0 ? port : bound);
}

asio::awaitable<tl::expected<void, CoreError>> SshConnection::cancel_forward(std::string address, std::uint16_t port) {
  if (!core_) co_return tl::make_unexpected(CoreError::connection("not connected"));
  auto permit = co_await core_->global_requests().acquire(1, asio::use_awaitable);
  if (!permit) co_return tl::make_unexpected(CoreError::connection("the connection is closing"));
  auto result = co_await core_->call([&](ssh_session session) {
    return ssh_channel_cancel_forward(session, address.empty() ? nullptr : address.c_str(), port);
  });
  if (result.rc != SSH_OK) co_return tl::make_unexpected(CoreError::connection(std::move(result.error)));
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<tl::expected<std::chrono::milliseconds, CoreError>> SshConnection::keepalive_round_trip() {
  if (!core_) co_return tl::make_unexpected(CoreError::connection("not connected"));
  // Global requests share one reply slot in the library: wait for it.
  auto permit = co_await core_->global_requests().acquire(1, asio::use_awaitable);
  if (!permit) co_return tl::make_unexpected(CoreError::connection("the connection is closing"));
  const auto sent = core_->clock().now();
  auto result = co_await core_->call(
      [](ssh_session session) { return ssh_global_request(session, "keepalive@openssh.com", nullptr, 1); });
  // A refusal is an answer; only an ended connection is not.
  if (result.rc != SSH_OK && core_->is_closed()) {
    co_return tl::make_unexpected(CoreError::connection(std::move(result.error)));
  }
  co_return std::chrono::duration_cast<std::chrono::milliseconds>(core_->clock().now() - sent);
}

asio::awaitable<void> SshConnection::disconnect(std::string description) {
  if (!core_) co_return;
  co_await core_->disconnect(std::move(description));
}

asio::awaitable<tl::expected<AuthReply, CoreError>> SshConnection::auth_none(std::string user) {
  co_return co_await auth_request(core_, [&](ssh_session session) { return ssh_userauth_none(session, user.c_str()); });
}

asio::awaitable<tl::expected<AuthReply, CoreError>> SshConnection::auth_password(std::string user,
                                                                                 const SecretBuffer& password) {
  // The library wants a C string; the copy lives in a wiping buffer.
  SecretBuffer terminated = password.clone();
  terminated.push_back(std::byte{0});
  co_return co_await auth_request(core_, [&](ssh_session session) {
    return ssh_userauth_password(session, user.c_str(), reinterpret_cast<const char*>(terminated.data()));
  });
}

asio::awaitable<tl::expected<AuthReply, CoreError>> SshConnection::auth_public_key(std::string user,
                                                                                   const PrivateKey& key) {
  co_return co_await auth_request(core_, [&](ssh_session session) {
    // Signing copies key bytes into the library's scratch buffers.
    const FreedMemoryWipe wipe;
    return ssh_userauth_publickey(session, user.c_str(), key.impl().key);
  });
}

asio::awaitable<tl::expected<AuthReply, CoreError>> SshConnection::auth_public_key(std::string user,
                                                                                   ssh_key_struct* key) {
  co_return co_await auth_request(core_, [&](ssh_session session) {
    const FreedMemoryWipe wipe;
    return ssh_userauth_publickey(session, user.c_str(), key);
  });
}

asio::awaitable<std::optional<std::string>> SshConnection::banner() {
  if (!core_) co_return std::nullopt;
  auto core = core_;
  auto read = [core]() -> std::optional<std::string> {
    char* text = ssh_get_issue_banner(core->session());
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    ssh_string_free_char(text);
    return out;
  };
  co_return co_await core->on_strand(std::move(read));
}

asio::awaitable<std::optional<std::string>> server_identification(const std::shared_ptr<SessionCore>& core) {
  // Named first: g++ 12 destroys a capturing lambda twice when it is a
  // temporary inside a co_await expression.
  auto read = [core]() -> std::optional<std::string> {
    const char* banner = ssh_get_serverbanner(core->session());
    if (banner == nullptr) return std::nullopt;
    return std::string(banner);
  };
  co_return co_await core->on_strand(std::move(read));
}

}  // namespace qor
