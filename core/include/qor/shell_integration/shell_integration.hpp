#pragma once

// Shell integration: a terminal session's shell reports its working folder
// (OSC 7), so the file panes can follow it. A POSIX shell gets a one-line
// hook typed into the session and, to persist it, the same hook appended to
// ~/.bashrc (created when missing) and to an existing ~/.zshrc through a
// short-lived SFTP session. A Windows host gets the PowerShell hook,
// installed into the account's profiles by a script. Everything goes
// through the session's own host and login, over the shared pool.

#include <asio/awaitable.hpp>
#include <memory>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/module/ports.hpp"
#include "qor/session/session_replies.hpp"

namespace qor {

class SftpSides;
class TerminalSessions;

struct ShellIntegrationPorts {
  // The unlock check, and the pool the SFTP side's work runs on.
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<TerminalSessions> terminals;
  // Where the SFTP session that writes the start-up files is registered
  // while it works, so the interface sees it come and go.
  std::shared_ptr<SftpSides> sftp;
};

class ShellIntegration {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;
  using Status = tl::expected<void, CoreError>;

  explicit ShellIntegration(ShellIntegrationPorts ports) : ports_(std::move(ports)) {}

  // Whether the session's host runs Windows and which shell answers there,
  // detected over the pooled connection of the session's host and account
  // (the answer kept on that connection makes repeated questions free).
  // Needs an open store.
  asio::awaitable<Result<ShellIntegrationInfo>> info(Uuid session_id) const;
  // Types the hook into the session; with `persist` installs it on the host
  // first, and a failed install types nothing. Needs an open store.
  asio::awaitable<Status> enable(Uuid session_id, bool persist) const;

 private:
  ShellIntegrationPorts ports_;
};

}  // namespace qor
