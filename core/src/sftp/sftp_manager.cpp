#include "qor/sftp/sftp_manager.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "qor/events/event_id.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/ssh/connect.hpp"

namespace qor {

SftpLink& SftpLink::operator=(SftpLink&& other) noexcept {
  if (this != &other) {
    if (client) client->shutdown();
    client = std::move(other.client);
    lease = std::move(other.lease);
  }
  return *this;
}

SftpLink::~SftpLink() {
  // Operations that still hold the client fail at their next request.
  if (client) client->shutdown();
}

bool SftpLink::alive() const {
  if (!client || client->closed()) return false;
  const auto& connection = lease.connection();
  return connection && !connection->handle().is_closed();
}

asio::awaitable<tl::expected<SftpLink, CoreError>> sftp_start_channel(std::shared_ptr<ConnectionPool> pool,
                                                                      ConnectSpec spec, SshContext context,
                                                                      Clock::duration request_timeout) {
  const std::string label = spec.label;
  auto opened = co_await open_session_channel(pool, std::move(spec), std::move(context));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  ConnectionLease lease = std::move(opened->lease);
  Channel channel = std::move(opened->channel);
  auto started = co_await channel.request_subsystem("sftp");
  if (!started) {
    const bool ended = lease.connection() && lease.connection()->handle().is_closed();
    const std::string text = started.error().message();
    co_return tl::unexpected(CoreError::connection(label + (ended ? ": SFTP is not available: " : ": SFTP did not start: ") + text));
  }
  auto client = co_await SftpClient::start(std::move(channel), pool->executor(), pool->clock(), request_timeout);
  if (!client) co_return tl::unexpected(CoreError::connection(label + ": SFTP did not start: " + client.error().message()));
  co_return SftpLink(std::move(*client), std::move(lease));
}

SftpSessionInfo SftpManager::add(ConnectSpec spec, std::optional<Uuid> host_id, std::string home, SftpLink link,
                                 asio::any_io_executor executor) {
  SftpSessionInfo info{Uuid::v4(), host_id, spec.label, std::move(home), true};
  auto session = std::make_shared<Session>(std::move(spec), info, std::move(link));
  {
    std::lock_guard lock(mutex_);
    sessions_.emplace(info.id, std::move(session));
    if (!executor_) executor_ = std::move(executor);
  }
  events_.publish(Event(EventKind::SftpChanged, SftpChanged{info}));
  return info;
}

tl::expected<std::shared_ptr<SftpManager::Session>, CoreError> SftpManager::get(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return tl::unexpected(CoreError::not_found("SFTP session " + id.to_string() + " is closed"));
  return it->second;
}

std::vector<SftpSessionInfo> SftpManager::list() const {
  std::vector<SftpSessionInfo> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, session] : sessions_) {
      std::lock_guard info_lock(session->info_mutex);
      out.push_back(session->info);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  return out;
}

void SftpManager::set_connected(Session& session, bool connected) {
  SftpSessionInfo copy;
  {
    std::lock_guard lock(session.info_mutex);
    if (session.info.connected == connected) return;
    session.info.connected = connected;
    copy = session.info;
  }
  events_.publish(Event(EventKind::SftpChanged, SftpChanged{std::move(copy)}));
}

std::string SftpManager::title(const Uuid& id) const {
  auto session = get(id);
  if (!session) return "closed SFTP session";
  std::lock_guard lock((*session)->info_mutex);
  return (*session)->info.title;
}

asio::awaitable<tl::expected<std::shared_ptr<SftpClient>, CoreError>> SftpManager::client(const Uuid& id,
                                                                                          Reopen reopen) {
  auto found = get(id);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  std::shared_ptr<Session> session = std::move(*found);
  auto permit = co_await session->link_lock.acquire(1, asio::use_awaitable);
  if (!permit) co_return tl::unexpected(CoreError::not_found("SFTP session " + id.to_string() + " is closed"));
  if (session->link && session->link->alive()) co_return session->link->client;
  session->link.reset();
  set_connected(*session, false);
  auto link = co_await reopen(session->spec);
  if (!link) co_return tl::unexpected(std::move(link.error()));
  // Closed while the reopen waited for its server: the new link goes too.
  if (!get(id)) co_return tl::unexpected(CoreError::not_found("SFTP session " + id.to_string() + " is closed"));
  session->link.emplace(std::move(*link));
  set_connected(*session, true);
  co_return session->link->client;
}

asio::awaitable<tl::expected<void, CoreError>> SftpManager::close_removed(std::shared_ptr<Session> session) {
  {
    // Waits for a reopen or another close of the session to finish.
    auto permit = co_await session->link_lock.acquire(1, asio::use_awaitable);
    session->link.reset();
  }
  events_.publish(Event(EventKind::SftpRemoved, EventId{session->info.id}));
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<tl::expected<void, CoreError>> SftpManager::close(const Uuid& id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) co_return tl::unexpected(CoreError::not_found("SFTP session " + id.to_string()));
    session = std::move(it->second);
    sessions_.erase(it);
  }
  co_return co_await close_removed(std::move(session));
}

asio::awaitable<void> SftpManager::close_all() {
  std::vector<Uuid> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, session] : sessions_) ids.push_back(id);
  }
  for (const Uuid& id : ids) co_await close(id);
}

void SftpManager::on_locking() {
  std::optional<asio::any_io_executor> executor;
  {
    std::lock_guard lock(mutex_);
    if (sessions_.empty()) return;
    executor = executor_;
  }
  if (!executor) return;
  // The lock does not wait for the sessions to close.
  asio::co_spawn(*executor, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->close_all(); },
                 asio::detached);
}

}  // namespace qor

template struct qor::json::Codec<qor::SftpSessionInfo>;
template struct qor::json::Codec<qor::SftpChanged>;
