#pragma once

// What the other subsystems may do with terminal sessions: the registry and
// the logs of open sessions, typing into one, opening one on a saved host or
// a quick target, and the stored password of its login. The session
// subsystem offers it; a module takes it with
// `context().service<TerminalSessions>()`.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/session/session_handle.hpp"
#include "qor/session/session_info.hpp"

namespace qor {

class ConnectionPool;
class SessionLogRegistry;
class SessionManager;
class Store;

class TerminalSessions {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;
  using Status = tl::expected<void, CoreError>;

  virtual ~TerminalSessions() = default;
  // The registry of open terminal sessions, for the session subsystem's
  // own handlers; other subsystems ask the narrow calls below.
  virtual SessionManager& sessions() const noexcept = 0;
  // An open session's state, or NotFound.
  virtual Result<SessionInfo> session_info(const Uuid& session_id) const = 0;
  // The open session logs, by session id.
  virtual SessionLogRegistry& session_logs() const noexcept = 0;
  // Needs an open store, then queues the bytes as one Input of the session.
  virtual Status session_input(const Uuid& session_id, std::string bytes) const = 0;
  // A connector for a new session's connection attempts; it reaches the
  // engine weakly.
  virtual SessionConnector session_connector() const = 0;
  // Opens a session on a saved host or a quick target (and its log when its
  // host's switch is on). Reads the store: blocking work.
  virtual Result<SessionInfo> open(const SessionTarget& target, std::uint32_t cols, std::uint32_t rows) const = 0;
  // A connection pool nobody else uses, on the runtime behind `executor`.
  virtual std::shared_ptr<ConnectionPool> private_pool(const asio::any_io_executor& executor) const = 0;
  // The stored password of the login a session on a saved host uses.
  // Blocking work.
  virtual Result<SecretBuffer> account_password(Store& store, const SessionInfo& info) const = 0;

  // Session logs; each blocks on the store and the disk.
  virtual Result<SessionInfo> start_log(Store& store, const SessionInfo& info) const = 0;
  virtual SessionInfo auto_start_log(Store& store, SessionInfo info) const = 0;
  virtual void stop_logs_switched_off(Store& store) const = 0;
  virtual void sweep_logs(Store& store) const = 0;
};

}  // namespace qor
