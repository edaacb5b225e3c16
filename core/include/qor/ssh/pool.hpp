#pragma once

// Live SSH connections shared per host and account. Whoever uses a pooled
// connection holds a lease on it; when the last lease goes, an idle countdown
// starts, and a connection still unleased when it ends is disconnected.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/ssh/channel.hpp"
#include "qor/ssh/connection.hpp"
#include "qor/ssh/remote_platform.hpp"

namespace qor {

class ConnectionPool;
class PooledConnection;
class SessionCore;

// What a connection attempt learnt of its server.
struct ServerInfo {
  std::string key_type;
  std::string fingerprint;
  // The refusal sentence when the host key was not accepted.
  std::optional<std::string> rejection;
  // The authentication banner, trimmed; absent when empty.
  std::optional<std::string> banner;
  // The server's identification line from the handshake, trimmed; it names
  // the server software and often the system it was built for.
  std::optional<std::string> identification;
};

// One use of a pooled connection; moved, never copied. Released when
// destroyed.
class ConnectionLease {
 public:
  ConnectionLease() = default;
  ConnectionLease(ConnectionLease&& other) noexcept = default;
  ConnectionLease& operator=(ConnectionLease&& other) noexcept;
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;
  ~ConnectionLease() { release(); }

  const std::shared_ptr<PooledConnection>& connection() const noexcept { return connection_; }
  explicit operator bool() const noexcept { return connection_ != nullptr; }
  // Gives the lease back now.
  void release();

 private:
  friend class PooledConnection;
  ConnectionLease(std::shared_ptr<PooledConnection> connection, std::weak_ptr<ConnectionPool> pool)
      : connection_(std::move(connection)), pool_(std::move(pool)) {}

  std::shared_ptr<PooledConnection> connection_;
  std::weak_ptr<ConnectionPool> pool_;
};

class PooledConnection {
 public:
  PooledConnection(Uuid id, std::string pool_key, ServerInfo info, SshConnection handle,
                   std::optional<ConnectionLease> jump_lease);

  const Uuid& id() const noexcept { return id_; }
  const std::string& pool_key() const noexcept { return pool_key_; }
  const ServerInfo& info() const noexcept { return info_; }
  SshConnection& handle() noexcept { return handle_; }
  const std::optional<ConnectionLease>& jump_lease() const noexcept { return jump_lease_; }

  std::uint32_t leases() const noexcept { return leases_.load(); }
  bool full() const noexcept { return full_.load(); }
  void mark_full() noexcept { full_.store(true); }

  // The remote platform found on this connection: set at most once, by the
  // first detection that finishes; false when it was set already.
  std::optional<RemotePlatform> platform() const;
  bool set_platform(RemotePlatform platform);

  static ConnectionLease lease(const std::shared_ptr<ConnectionPool>& pool,
                               const std::shared_ptr<PooledConnection>& connection);

 private:
  friend class ConnectionLease;

  Uuid id_;
  std::string pool_key_;
  ServerInfo info_;
  SshConnection handle_;
  mutable std::mutex platform_mutex_;
  std::optional<RemotePlatform> platform_;
  std::atomic<std::uint32_t> leases_{0};
  std::optional<ConnectionLease> jump_lease_;
  std::atomic<bool> full_{false};
};

// Takes a channel the server opened for a remote forward, with the
// originator's address and port.
using RemoteForwardHandler = std::shared_ptr<std::function<void(Channel, std::string, std::uint32_t)>>;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Connections are driven on `executor`; idle countdowns and keepalives
  // run on `clock`.
  static std::shared_ptr<ConnectionPool> create(asio::any_io_executor executor,
                                                std::shared_ptr<Clock> clock = nullptr);

  const asio::any_io_executor& executor() const noexcept { return executor_; }
  const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

  // The live connections of the key, oldest first; ended ones are dropped
  // from the pool on the way.
  std::vector<std::shared_ptr<PooledConnection>> connections(const std::string& pool_key);
  bool has_connection(const std::string& pool_key);
  void remove(const std::shared_ptr<PooledConnection>& connection);
  // Empties the pool and disconnects everything that was in it. It is the
  // pool's last act: leases given back afterwards start no idle countdown,
  // since work spawned while the runtime winds down may never run or be
  // freed.
  asio::awaitable<void> close_all();
  bool closed() const noexcept { return closed_.load(); }

  void add_remote_forward(const Uuid& connection_id, std::uint32_t port, RemoteForwardHandler handler);
  void remove_remote_forward(const Uuid& connection_id, std::uint32_t port);
  RemoteForwardHandler find_remote_forward(const Uuid& connection_id, std::uint32_t port);

  // The per-key connect lock (made on first use, kept until the pool
  // closes, which closes it: its waiters then fail).
  std::shared_ptr<Semaphore> connect_lock(const std::string& pool_key);
  // Appends a new connection to its key's list; false, listing nothing, once
  // the pool has closed.
  [[nodiscard]] bool register_connection(const std::shared_ptr<PooledConnection>& connection);

  // A connection still being made, from its handshake to its registration:
  // closing the pool ends its session, so a login parked on the server's
  // reply wakes and fails instead of keeping its session (and the pool)
  // alive for ever once the runtime is gone. False, tracking nothing, once
  // the pool has closed.
  [[nodiscard]] bool track_connect(const std::shared_ptr<SessionCore>& core);
  void untrack_connect(const SessionCore* core);

 private:
  ConnectionPool(asio::any_io_executor executor, std::shared_ptr<Clock> clock)
      : executor_(std::move(executor)), clock_(std::move(clock)) {}

  asio::any_io_executor executor_;
  std::shared_ptr<Clock> clock_;
  std::atomic<bool> closed_{false};

  std::mutex connections_mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<PooledConnection>>> connections_;
  std::unordered_map<const SessionCore*, std::weak_ptr<SessionCore>> connecting_;
  std::mutex locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<Semaphore>> connect_locks_;
  std::mutex forwards_mutex_;
  std::map<std::pair<Uuid, std::uint32_t>, RemoteForwardHandler> remote_forwards_;
};

}  // namespace qor
