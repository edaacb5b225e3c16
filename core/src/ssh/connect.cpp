#include "qor/ssh/connect.hpp"

#include <chrono>

#include <fmt/format.h>

#include <asio/use_awaitable.hpp>

#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/ssh/banner.hpp"
#include "qor/ssh/client_config.hpp"
#include "ssh/session_core.hpp"
#include "ssh/transport.hpp"

namespace qor {
namespace {

constexpr Logger kConnectLog{"qor::ssh"};

// The library's wording for a failure of the transport underneath.
std::optional<std::string> transport_error(const std::string& text) {
  static constexpr std::string_view kSocketError = "Socket error: ";
  if (text.rfind(kSocketError, 0) == 0) return text.substr(kSocketError.size());
  static constexpr std::string_view kWriting = "Writing packet: error on socket (or connection closed): ";
  if (text.rfind(kWriting, 0) == 0) return text.substr(kWriting.size());
  return std::nullopt;
}

CoreError render_ssh_error(const ConnectSpec& spec, const std::string& text) {
  if (is_no_common_algorithm(text))
    return CoreError::connection(fmt::format("{}: no common key exchange or cipher algorithm", spec.label));
  if (auto io = transport_error(text)) return CoreError::connection(fmt::format("{}:{}: {}", spec.address, spec.port, *io));
  return CoreError::connection(fmt::format("{}: {}", spec.label, text));
}

// A host-key check that took this long waited for the user's answer; a
// server that then drops the connection gave up waiting (sshd's
// LoginGraceTime), which the library reports only as a closed socket.
constexpr Clock::duration kAnswerWait = std::chrono::seconds(5);

CoreError gave_up_waiting(const ConnectSpec& spec) {
  return CoreError::connection(fmt::format(
      "{}:{}: the server closed the connection while Qorvane waited for the answer about its host key (a server "
      "allows only so long to log in); connect again",
      spec.address, spec.port));
}

// The key exchange, then the host-key check, which the handshake's time
// limit covers as well (its question may take a while to be answered).
asio::awaitable<tl::expected<void, CoreError>> handshake(std::shared_ptr<SessionCore> core, const ConnectSpec& spec,
                                                         const SshContext& context, ServerInfo& info, Clock& clock,
                                                         Clock::duration& key_check_took) {
  auto shaken = co_await core->handshake();
  if (!shaken) co_return tl::make_unexpected(render_ssh_error(spec, shaken.error()));
  auto key = co_await core->server_host_key();
  if (!key) co_return tl::make_unexpected(render_ssh_error(spec, key.error()));
  info.key_type = key->type;
  info.fingerprint = key->fingerprint;
  const std::string unknown_sentence =
      fmt::format("the host key for {} was not accepted", host_pattern(spec.address, spec.port));
  tl::expected<void, CoreError> verdict = tl::make_unexpected(CoreError::host_key_rejected(unknown_sentence));
  const Clock::time_point asked = clock.now();
  if (context.host_keys) verdict = co_await context.host_keys->verify_host_key(spec.address, spec.port, *key);
  key_check_took = clock.now() - asked;
  if (!verdict) {
    // A check that could not be made (the known hosts could not be read)
    // fails as itself: reported as a refusal it would read like a key that
    // is merely unknown, and a changed key must never look like that.
    if (verdict.error().kind() != CoreError::Kind::HostKeyRejected) co_return tl::make_unexpected(verdict.error());
    info.rejection = verdict.error().detail();
    co_return tl::make_unexpected(CoreError::host_key_rejected(*info.rejection));
  }
  co_return tl::expected<void, CoreError>();
}

// Hands each channel the server opens for a remote forward to the forward
// registered for this connection and the port, or closes it again.
void route_forwarded_channels(SessionCore& core, std::weak_ptr<ConnectionPool> weak_pool, Uuid connection_id) {
  core.set_forwarded_handler([weak_pool = std::move(weak_pool), connection_id](ForwardedChannel forwarded) {
    RemoteForwardHandler handler;
    if (auto pool = weak_pool.lock()) handler = pool->find_remote_forward(connection_id, forwarded.connected_port);
    if (!handler) return;  // the channel closes as `forwarded` goes
    (*handler)(std::move(forwarded.channel), std::move(forwarded.originator_address), forwarded.originator_port);
  });
}

// Why a connect ends when its pool closed under it (the vault locked, or the
// engine stopped): nothing it makes may outlive the pool.
CoreError pool_closed(const ConnectSpec& spec) {
  return CoreError::connection(fmt::format("{}: connecting stopped because every connection was closed", spec.label));
}

// Keeps a connection being made known to its pool until the attempt ends.
class ConnectTracking {
 public:
  ConnectTracking(std::shared_ptr<ConnectionPool> pool, const std::shared_ptr<SessionCore>& core)
      : pool_(std::move(pool)), core_(core.get()), tracked_(pool_->track_connect(core)) {}
  ~ConnectTracking() {
    if (tracked_) pool_->untrack_connect(core_);
  }
  ConnectTracking(const ConnectTracking&) = delete;
  ConnectTracking& operator=(const ConnectTracking&) = delete;
  // False when the pool had closed already.
  bool tracked() const noexcept { return tracked_; }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  const SessionCore* core_;
  bool tracked_;
};

struct Transport {
  int fd = -1;
  std::optional<ConnectionLease> jump_lease;
};

asio::awaitable<tl::expected<Transport, CoreError>> open_transport(const std::shared_ptr<ConnectionPool>& pool,
                                                                   const ConnectSpec& spec,
                                                                   const SshContext& context) {
  Transport transport;
  if (!spec.jump) {
    auto connected = co_await with_timeout(*pool->clock(), SshClientConfig::tcp_connect_limit,
                                           tcp_connect(spec.address, spec.port));
    if (!connected)
      co_return tl::make_unexpected(
          CoreError::connection(fmt::format("timed out connecting to {}:{}", spec.address, spec.port)));
    if (!*connected)
      co_return tl::make_unexpected(
          CoreError::connection(fmt::format("{}:{}: {}", spec.address, spec.port, connected->error())));
    transport.fd = **connected;
    co_return transport;
  }

  const ConnectSpec& jump_spec = *spec.jump;
  auto jump = co_await get_or_connect(pool, jump_spec, context);
  if (!jump) co_return tl::make_unexpected(jump.error());
  transport.jump_lease = PooledConnection::lease(pool, *jump);
  auto channel = co_await (*jump)->handle().open_direct_tcpip(spec.address, spec.port, "127.0.0.1", 0);
  if (!channel)
    co_return tl::make_unexpected(CoreError::connection(fmt::format(
        "jump host {} could not reach {}:{}: {}", jump_spec.label, spec.address, spec.port, channel.error().text)));
  auto pair = make_socket_pair();
  if (!pair)
    co_return tl::make_unexpected(CoreError::connection(fmt::format(
        "jump host {} could not reach {}:{}: {}", jump_spec.label, spec.address, spec.port, pair.error())));
  start_channel_bridge(std::move(*channel), pair->second, (*jump)->handle().core()->strand());
  transport.fd = pair->first;
  co_return transport;
}

}  // namespace

asio::awaitable<std::vector<std::string>> HostKeyVerifier::known_key_types(const std::string&, std::uint16_t) {
  co_return std::vector<std::string>{};
}

asio::awaitable<tl::expected<ConnectOutcome, CoreError>> ssh_connect(Uuid connection_id,
                                                                     std::shared_ptr<ConnectionPool> pool,
                                                                     ConnectSpec spec,
                                                                     SshContext context) {
  ServerInfo info;
  if (pool->closed()) co_return tl::make_unexpected(pool_closed(spec));
  auto transport = co_await open_transport(pool, spec, context);
  if (!transport) co_return tl::make_unexpected(transport.error());

  std::vector<std::string> known_types;
  if (context.host_keys) known_types = co_await context.host_keys->known_key_types(spec.address, spec.port);
  auto core = SessionCore::create(
      pool->executor(), transport->fd,
      SessionCore::Options{spec.label, context.keepalive, pool->clock(), host_keys_preferring(known_types)});
  if (!core) co_return tl::make_unexpected(CoreError::connection(fmt::format("{}: {}", spec.label, core.error())));
  ConnectTracking tracking(pool, *core);
  if (!tracking.tracked()) {
    co_await (*core)->disconnect("");
    co_return tl::make_unexpected(pool_closed(spec));
  }

  Clock::duration key_check_took{};
  auto shaken = co_await with_timeout(*pool->clock(), SshClientConfig::handshake_limit,
                                      handshake(*core, spec, context, info, *pool->clock(), key_check_took));
  if (!shaken) {
    if (spec.jump)
      co_return tl::make_unexpected(CoreError::connection(fmt::format(
          "timed out connecting to {}:{} through {}", spec.address, spec.port, spec.jump->label)));
    co_return tl::make_unexpected(
        CoreError::connection(fmt::format("{}:{} did not complete the SSH handshake", spec.address, spec.port)));
  }
  if (!*shaken) co_return tl::make_unexpected(shaken->error());

  SshConnection handle(*core);
  // Checked again before logging in, which may ask the user something.
  if (pool->closed()) {
    co_await handle.disconnect("");
    co_return tl::make_unexpected(pool_closed(spec));
  }
  route_forwarded_channels(**core, pool, connection_id);
  // (co_await stays out of conditional expressions and conditions: g++ 12
  // mishandles the temporaries there.)
  tl::expected<void, CoreError> logged_in = tl::make_unexpected(
      CoreError::auth_failed(fmt::format("{} did not accept any available authentication method", spec.label)));
  if (context.login) logged_in = co_await context.login->login(handle, spec);
  if (!logged_in) {
    co_await handle.disconnect("");
    // A login the pool's close cut short fails for that reason, not for
    // the library's wording of the ended session.
    if (pool->closed()) co_return tl::make_unexpected(pool_closed(spec));
    if (key_check_took >= kAnswerWait && transport_error(logged_in.error().detail()))
      co_return tl::make_unexpected(gave_up_waiting(spec));
    co_return tl::make_unexpected(logged_in.error());
  }
  if (auto banner = co_await handle.banner()) info.banner = banner_text(*banner);
  if (auto identification = co_await server_identification(*core)) info.identification = banner_text(*identification);
  (*core)->start_keepalive();
  co_return ConnectOutcome{std::move(info), std::move(handle), std::move(transport->jump_lease)};
}

asio::awaitable<tl::expected<std::shared_ptr<PooledConnection>, CoreError>> connect_new(
    std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context) {
  const Uuid id = Uuid::v4();
  auto outcome = co_await ssh_connect(id, pool, spec, context);
  if (!outcome) co_return tl::make_unexpected(outcome.error());
  auto connection = std::make_shared<PooledConnection>(id, spec.pool_key, std::move(outcome->info),
                                                       std::move(outcome->handle), std::move(outcome->jump_lease));
  if (!pool->register_connection(connection)) {
    co_await connection->handle().disconnect("");
    co_return tl::make_unexpected(pool_closed(spec));
  }
  // Taking and giving back one lease starts the first idle countdown.
  PooledConnection::lease(pool, connection).release();
  co_return connection;
}

asio::awaitable<tl::expected<std::shared_ptr<PooledConnection>, CoreError>> get_or_connect(
    std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context) {
  if (auto list = pool->connections(spec.pool_key); !list.empty()) co_return list.front();
  auto lock = pool->connect_lock(spec.pool_key);
  auto permit = co_await lock->acquire(1, asio::use_awaitable);
  if (!permit) co_return tl::make_unexpected(pool_closed(spec));
  if (auto list = pool->connections(spec.pool_key); !list.empty()) co_return list.front();
  co_return co_await connect_new(pool, spec, context);
}

asio::awaitable<tl::expected<ConnectionLease, CoreError>> connect_leased(std::shared_ptr<ConnectionPool> pool,
                                                                         ConnectSpec spec,
                                                                         SshContext context) {
  auto connection = co_await get_or_connect(pool, spec, context);
  if (!connection) co_return tl::make_unexpected(connection.error());
  co_return PooledConnection::lease(pool, *connection);
}

asio::awaitable<std::optional<SessionChannel>> open_on_pooled(std::shared_ptr<ConnectionPool> pool,
                                                              ConnectSpec spec) {
  for (auto& connection : pool->connections(spec.pool_key)) {
    if (connection->full()) continue;
    auto lease = PooledConnection::lease(pool, connection);
    auto channel = co_await connection->handle().open_session();
    if (channel) co_return SessionChannel{std::move(lease), std::move(*channel)};
    const auto& failure = channel.error();
    if (failure.reason == 1 || failure.reason == 4) {
      kConnectLog.info("connection is at its session limit; opening another", {{"host", spec.label}});
      lease.release();
      connection->mark_full();
      continue;
    }
    kConnectLog.debug(fmt::format("pooled connection unusable: {}", failure.text), {{"host", spec.label}});
    pool->remove(connection);
  }
  co_return std::nullopt;
}

asio::awaitable<tl::expected<SessionChannel, CoreError>> open_session_channel(std::shared_ptr<ConnectionPool> pool,
                                                                              ConnectSpec spec,
                                                                              SshContext context) {
  auto pooled = co_await open_on_pooled(pool, spec);
  if (pooled) co_return std::move(*pooled);
  auto lock = pool->connect_lock(spec.pool_key);
  auto permit = co_await lock->acquire(1, asio::use_awaitable);
  if (!permit) co_return tl::make_unexpected(pool_closed(spec));
  pooled = co_await open_on_pooled(pool, spec);
  if (pooled) co_return std::move(*pooled);
  auto connection = co_await connect_new(pool, spec, context);
  if (!connection) co_return tl::make_unexpected(connection.error());
  auto lease = PooledConnection::lease(pool, *connection);
  auto channel = co_await (*connection)->handle().open_session();
  if (!channel)
    co_return tl::make_unexpected(
        CoreError::connection(fmt::format("could not open a shell channel: {}", channel.error().text)));
  co_return SessionChannel{std::move(lease), std::move(*channel)};
}

}  // namespace qor
