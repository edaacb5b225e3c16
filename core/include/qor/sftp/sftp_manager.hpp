#pragma once

// The open SFTP sessions of the engine. A session keeps the ConnectSpec it
// was opened with and its link (the client and the lease on the pooled
// connection under it); a dropped connection is noticed at the session's
// next use, which reopens a channel under the session's link lock.
//
// Locks, always taken in this order: the map's mutex (short, never held
// while another is awaited), one session's link lock (asynchronous, held
// across the reopen or close of that session), one session's info mutex
// (short). Events are published with no lock held.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/module/module.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/sftp/sftp_client.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class EventBus;

struct SftpSessionInfo {
  Uuid id;
  std::optional<Uuid> host_id;
  std::string title;
  std::string home;
  bool connected = true;

  friend bool operator==(const SftpSessionInfo&, const SftpSessionInfo&) = default;
  static constexpr auto json_fields() {
    return json::record("SftpSessionInfo", json::field("id", &SftpSessionInfo::id),
                        json::field("hostId", &SftpSessionInfo::host_id),
                        json::field("title", &SftpSessionInfo::title), json::field("home", &SftpSessionInfo::home),
                        json::field("connected", &SftpSessionInfo::connected));
  }
};

struct SftpChanged {
  SftpSessionInfo sftp;
  friend bool operator==(const SftpChanged&, const SftpChanged&) = default;
  static constexpr auto json_fields() { return json::record("SftpChanged", json::field("sftp", &SftpChanged::sftp)); }
};

// A running client and the lease on the connection that carries it.
// Dropping the link ends the client and gives the lease back.
struct SftpLink {
  std::shared_ptr<SftpClient> client;
  ConnectionLease lease;

  SftpLink() = default;
  SftpLink(std::shared_ptr<SftpClient> c, ConnectionLease l) : client(std::move(c)), lease(std::move(l)) {}
  SftpLink(SftpLink&&) noexcept = default;
  SftpLink& operator=(SftpLink&& other) noexcept;
  ~SftpLink();
  // The client and the connection under it are still up.
  bool alive() const;
};

// Opens a session channel for `spec` on the pool, starts the "sftp"
// subsystem and the client on it. Errors: those of opening the channel,
// unchanged; "{label}: SFTP is not available: …" when the connection ended
// before the subsystem request; "{label}: SFTP did not start: …".
// `request_timeout` is how long the client waits on a silent server.
asio::awaitable<tl::expected<SftpLink, CoreError>> sftp_start_channel(
    std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context,
    Clock::duration request_timeout = SftpClient::kRequestTimeout);

class SftpManager : public std::enable_shared_from_this<SftpManager> {
 public:
  struct Session {
    Session(ConnectSpec s, SftpSessionInfo i, SftpLink l) : spec(std::move(s)), info(std::move(i)), link(std::move(l)) {}
    const ConnectSpec spec;
    std::mutex info_mutex;
    SftpSessionInfo info;
    Semaphore link_lock{1};
    // Held under link_lock; absent after a failed reopen.
    std::optional<SftpLink> link;
  };

  // Makes a new link for a session's spec (no prompt window).
  using Reopen = std::function<asio::awaitable<tl::expected<SftpLink, CoreError>>(const ConnectSpec&)>;

  explicit SftpManager(EventBus& events) : events_(events) {}

  // Registers a started session and publishes "sftpChanged"; `executor`
  // is where the close at lock runs.
  SftpSessionInfo add(ConnectSpec spec, std::optional<Uuid> host_id, std::string home, SftpLink link,
                      asio::any_io_executor executor);
  tl::expected<std::shared_ptr<Session>, CoreError> get(const Uuid& id) const;
  // Sorted by title, byte-wise.
  std::vector<SftpSessionInfo> list() const;
  void set_connected(Session& session, bool connected);
  std::string title(const Uuid& id) const;

  // The session's client: the open one while its connection is up, else a
  // new one from `reopen` (the session reads disconnected meanwhile, and
  // connected again once it is back).
  asio::awaitable<tl::expected<std::shared_ptr<SftpClient>, CoreError>> client(const Uuid& id, Reopen reopen);

  asio::awaitable<tl::expected<void, CoreError>> close(const Uuid& id);
  asio::awaitable<void> close_all();

  void on_locking();

 private:
  asio::awaitable<tl::expected<void, CoreError>> close_removed(std::shared_ptr<Session> session);

  EventBus& events_;
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<Session>> sessions_;
  std::optional<asio::any_io_executor> executor_;
};

}  // namespace qor

extern template struct qor::json::Codec<qor::SftpSessionInfo>;
extern template struct qor::json::Codec<qor::SftpChanged>;
