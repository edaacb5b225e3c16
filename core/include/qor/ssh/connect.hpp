#pragma once

// The entry points of the SSH layer: a session channel or a lease on a
// pooled or new connection, and the connect itself (directly over TCP or
// through a chain of jump hosts).

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/ssh/channel.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/connection.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

struct ConnectOutcome {
  ServerInfo info;
  SshConnection handle;
  // For a connection made through a jump host: the lease on the jump host's
  // connection, kept for as long as this connection lives.
  std::optional<ConnectionLease> jump_lease;
};

// A session channel with no request made on it yet, and the lease of its
// connection. The channel is closed before the lease is given back.
struct SessionChannel {
  ConnectionLease lease;
  Channel channel;
};

// Makes one logged-in connection for `spec`.
asio::awaitable<tl::expected<ConnectOutcome, CoreError>> ssh_connect(Uuid connection_id,
                                                                     std::shared_ptr<ConnectionPool> pool,
                                                                     ConnectSpec spec,
                                                                     SshContext context);

// Always a new connection, registered in the pool (its first idle countdown
// running).
asio::awaitable<tl::expected<std::shared_ptr<PooledConnection>, CoreError>> connect_new(
    std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context);

// The oldest live connection of the ConnectSpec's pool key, or a new one; no lease.
asio::awaitable<tl::expected<std::shared_ptr<PooledConnection>, CoreError>> get_or_connect(
    std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context);

asio::awaitable<tl::expected<ConnectionLease, CoreError>> connect_leased(std::shared_ptr<ConnectionPool> pool,
                                                                         ConnectSpec spec,
                                                                         SshContext context);

// A session channel on a pooled connection, if one will give one.
asio::awaitable<std::optional<SessionChannel>> open_on_pooled(std::shared_ptr<ConnectionPool> pool,
                                                              ConnectSpec spec);

asio::awaitable<tl::expected<SessionChannel, CoreError>> open_session_channel(std::shared_ptr<ConnectionPool> pool,
                                                                              ConnectSpec spec,
                                                                              SshContext context);

}  // namespace qor
