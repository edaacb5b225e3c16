#include "qor/ssh/pool.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include <algorithm>

#include "qor/log/log.hpp"
#include "qor/ssh/client_config.hpp"
#include "ssh/session_core.hpp"

namespace qor {
namespace {

constexpr Logger kPoolLog{"qor::ssh"};

asio::awaitable<void> idle_close_task(std::shared_ptr<PooledConnection> connection,
                                      std::shared_ptr<ConnectionPool> pool) {
  try {
    co_await pool->clock()->sleep_for(SshClientConfig::idle_close);
  } catch (const std::system_error&) {
    co_return;  // the runtime is shutting down
  }
  if (connection->leases() > 0) co_return;
  pool->remove(connection);
  kPoolLog.debug("closing idle connection", {{"host", connection->handle().label()}});
  co_await connection->handle().disconnect("idle");
}

}  // namespace

// ---------------------------------------------------------------- leases

ConnectionLease& ConnectionLease::operator=(ConnectionLease&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

void ConnectionLease::release() {
  if (!connection_) return;
  auto connection = std::move(connection_);
  auto weak_pool = std::move(pool_);
  const auto before = connection->leases_.fetch_sub(1);
  // A refusal for the session limit is given back before the mark is set,
  // so clearing it here lets the next open try this connection again.
  connection->full_.store(false);
  if (before != 1) return;
  auto pool = weak_pool.lock();
  if (!pool || pool->closed()) return;
  // Every release that ends the last lease starts a countdown of its own;
  // an earlier one still pending may close the connection first.
  asio::co_spawn(asio::make_strand(pool->executor()), idle_close_task(std::move(connection), pool), asio::detached);
}

PooledConnection::PooledConnection(Uuid id, std::string pool_key, ServerInfo info, SshConnection handle,
                                   std::optional<ConnectionLease> jump_lease)
    : id_(id),
      pool_key_(std::move(pool_key)),
      info_(std::move(info)),
      handle_(std::move(handle)),
      jump_lease_(std::move(jump_lease)) {}

std::optional<RemotePlatform> PooledConnection::platform() const {
  std::lock_guard lock(platform_mutex_);
  return platform_;
}

bool PooledConnection::set_platform(RemotePlatform platform) {
  std::lock_guard lock(platform_mutex_);
  if (platform_) return false;
  platform_ = platform;
  return true;
}

ConnectionLease PooledConnection::lease(const std::shared_ptr<ConnectionPool>& pool,
                                        const std::shared_ptr<PooledConnection>& connection) {
  connection->leases_.fetch_add(1);
  return ConnectionLease(connection, pool);
}

// ---------------------------------------------------------------- pool

std::shared_ptr<ConnectionPool> ConnectionPool::create(asio::any_io_executor executor, std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(executor), std::move(clock)));
}

std::vector<std::shared_ptr<PooledConnection>> ConnectionPool::connections(const std::string& pool_key) {
  std::vector<std::shared_ptr<PooledConnection>> ended;  // released after the lock
  std::lock_guard lock(connections_mutex_);
  auto it = connections_.find(pool_key);
  if (it == connections_.end()) return {};
  auto& list = it->second;
  auto keep = std::stable_partition(list.begin(), list.end(),
                                    [](const auto& c) { return !c->handle().is_closed(); });
  std::move(keep, list.end(), std::back_inserter(ended));
  list.erase(keep, list.end());
  return list;
}

bool ConnectionPool::has_connection(const std::string& pool_key) { return !connections(pool_key).empty(); }

void ConnectionPool::remove(const std::shared_ptr<PooledConnection>& connection) {
  std::vector<std::shared_ptr<PooledConnection>> removed;  // released after the lock
  std::lock_guard lock(connections_mutex_);
  auto it = connections_.find(connection->pool_key());
  if (it == connections_.end()) return;
  auto& list = it->second;
  auto gone = std::stable_partition(list.begin(), list.end(), [&](const auto& c) { return c != connection; });
  std::move(gone, list.end(), std::back_inserter(removed));
  list.erase(gone, list.end());
  if (list.empty()) connections_.erase(it);
}

asio::awaitable<void> ConnectionPool::close_all() {
  std::unordered_map<std::string, std::vector<std::shared_ptr<PooledConnection>>> taken;
  std::unordered_map<const SessionCore*, std::weak_ptr<SessionCore>> connecting;
  {
    // Set under the list's lock, so a connect that finishes now either is in
    // the list taken here or sees the pool closed and ends its connection.
    std::lock_guard lock(connections_mutex_);
    closed_.store(true);
    taken.swap(connections_);
    connecting.swap(connecting_);
  }
  for (auto& [key, weak] : connecting)
    if (auto core = weak.lock()) co_await core->disconnect("");
  connecting.clear();
  // Connects queued behind another to the same host fail now: left waiting,
  // they would hold the pool for ever through their parked frames.
  std::unordered_map<std::string, std::shared_ptr<Semaphore>> locks;
  {
    std::lock_guard lock(locks_mutex_);
    locks.swap(connect_locks_);
  }
  for (auto& [key, semaphore] : locks) semaphore->close();
  locks.clear();
  std::vector<std::shared_ptr<PooledConnection>> all;
  for (auto& [key, list] : taken)
    for (auto& connection : list) all.push_back(std::move(connection));
  taken.clear();
  for (auto& connection : all) {
    co_await connection->handle().disconnect("");
    connection.reset();
  }
}

void ConnectionPool::add_remote_forward(const Uuid& connection_id, std::uint32_t port, RemoteForwardHandler handler) {
  RemoteForwardHandler replaced;
  std::lock_guard lock(forwards_mutex_);
  auto& slot = remote_forwards_[{connection_id, port}];
  replaced = std::move(slot);
  slot = std::move(handler);
}

void ConnectionPool::remove_remote_forward(const Uuid& connection_id, std::uint32_t port) {
  RemoteForwardHandler removed;
  std::lock_guard lock(forwards_mutex_);
  auto it = remote_forwards_.find({connection_id, port});
  if (it == remote_forwards_.end()) return;
  removed = std::move(it->second);
  remote_forwards_.erase(it);
}

RemoteForwardHandler ConnectionPool::find_remote_forward(const Uuid& connection_id, std::uint32_t port) {
  std::lock_guard lock(forwards_mutex_);
  auto it = remote_forwards_.find({connection_id, port});
  return it == remote_forwards_.end() ? nullptr : it->second;
}

std::shared_ptr<Semaphore> ConnectionPool::connect_lock(const std::string& pool_key) {
  std::lock_guard lock(locks_mutex_);
  if (closed_.load()) {
    // A closed pool hands out closed locks: whoever asks fails at once.
    auto closed = std::make_shared<Semaphore>(0);
    closed->close();
    return closed;
  }
  auto& slot = connect_locks_[pool_key];
  if (!slot) slot = std::make_shared<Semaphore>(1);
  return slot;
}

bool ConnectionPool::register_connection(const std::shared_ptr<PooledConnection>& connection) {
  std::lock_guard lock(connections_mutex_);
  if (closed_.load()) return false;
  connections_[connection->pool_key()].push_back(connection);
  return true;
}

bool ConnectionPool::track_connect(const std::shared_ptr<SessionCore>& core) {
  std::lock_guard lock(connections_mutex_);
  if (closed_.load()) return false;
  connecting_[core.get()] = core;
  return true;
}

void ConnectionPool::untrack_connect(const SessionCore* core) {
  std::lock_guard lock(connections_mutex_);
  connecting_.erase(core);
}

}  // namespace qor
