#pragma once

// The terminal sessions as the session subsystem runs them for the engine:
// the registry of open sessions with the task starter, the observer that
// turns session events into activity entries and sudo offers, the connect
// context of a session's attempts, the session logs with the hook every
// output chunk passes through, and opening a session on a saved host or a
// quick target. The engine builds one at start and offers it to the modules
// as `TerminalSessions`.
//
// What a session's task calls (the observer, the log hook, the connector)
// holds the service weakly: a task that outlives the engine keeps nothing
// alive, and what it reports then goes nowhere.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/module/ports.hpp"
#include "qor/session/session_handle.hpp"
#include "qor/session/terminal_sessions.hpp"

namespace qor {

class BlockingPool;
class Clock;
class PromptRegistry;
struct ActivityInput;
struct SessionLogFailure;

// What the sessions ask of the engine beside the ports. Each answer is safe
// after the engine (closed, or the defaults).
class SessionEnvironment {
 public:
  // Whether the store is open, without taking it: the log hook asks on a
  // session's task for every chunk, where the last handle of a store a lock
  // has just let go must not be dropped.
  virtual bool store_is_open() const = 0;
  // The keepalive of new connections (at least 5 s; 15 s when the settings
  // cannot be read).
  virtual std::chrono::seconds keepalive() const = 0;
  // The setting `sudoAssist`.
  virtual bool sudo_assist() const = 0;

 protected:
  ~SessionEnvironment() = default;
};

struct TerminalServicePorts {
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ActivityPort> activity;
  std::shared_ptr<const PromptPort> prompts;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<const SessionEnvironment> environment;
  std::shared_ptr<Clock> clock;
  // Where the default log folder lies.
  std::filesystem::path data_dir;
};

// The size cap of one log part for the setting `maxFileMb`: that many MiB
// within 1..1024, 1 MiB for 0 and 1 GiB above 1024 (stored rows may predate
// the checks).
std::uint64_t session_log_max_bytes(std::uint32_t max_file_mb);

class TerminalService final : public TerminalSessions, public std::enable_shared_from_this<TerminalService> {
 public:
  // Built while the engine starts: the registry, the event bus, the prompt
  // registry and the blocking pool are taken then.
  static std::shared_ptr<TerminalService> create(TerminalServicePorts ports);

  SessionManager& sessions() const noexcept override { return *sessions_; }
  Result<SessionInfo> session_info(const Uuid& session_id) const override;
  // For the runtime's shutdown, which closes every session it still finds.
  std::weak_ptr<SessionManager> weak_sessions() const { return sessions_; }
  SessionLogRegistry& session_logs() const noexcept override { return *logs_; }

  Status session_input(const Uuid& session_id, std::string bytes) const override;
  SessionConnector session_connector() const override;
  // The context of one connection attempt of a terminal session: the open
  // store (Locked otherwise), the keepalive setting, the interactive prompts
  // with the session as their session, and the shared pool.
  Result<SessionConnectContext> connect_context(const Uuid& session_id) const;
  // The observer of session events the registry reports to.
  SessionObserver event_sink() const;

  // Fails before any session exists when the target does not resolve.
  Result<SessionInfo> open(const SessionTarget& target, std::uint32_t cols, std::uint32_t rows) const override;
  std::shared_ptr<ConnectionPool> private_pool(const asio::any_io_executor& executor) const override;
  // Fails for a quick session, for an account that no longer resolves (or
  // no longer logs in as the session's user) and for a login without a
  // stored password.
  Result<SecretBuffer> account_password(Store& store, const SessionInfo& info) const override;

  // Opens a log with the current settings, marks the session as logging and
  // records the start. Refuses a session without a saved host; a log that
  // cannot be created is InvalidInput with the folder and the reason.
  Result<SessionInfo> start_log(Store& store, const SessionInfo& info) const override;
  // Starts the log of a session that has just opened when its host's switch
  // is effectively on; a log that cannot start is only a warning.
  SessionInfo auto_start_log(Store& store, SessionInfo info) const override;
  // Ends the log of every session whose host is no longer effectively on.
  void stop_logs_switched_off(Store& store) const override;
  // Deletes log files older than the retention setting, never one a running
  // log writes to, and drops the switches of groups and hosts that are gone.
  void sweep_logs(Store& store) const override;

  // For a program about to stop its runtime: tells every session to close,
  // waits (at most `limit`) until their tasks have ended, then closes the
  // shared pool's connections. A task still waiting on its channel when the
  // runtime stops would otherwise never end.
  asio::awaitable<void> stop(std::chrono::milliseconds limit) const;

  explicit TerminalService(TerminalServicePorts ports);

 private:
  class LogHook;
  class SudoAnnouncer;
  void install_log_hook();
  void observe(SudoAnnouncer& sudo, const SessionInfo& info, const SessionEvent& event) const;
  void record_later(ActivityInput input) const;
  bool sudo_offer_allowed(Store& store, const SessionInfo& info) const;
  void announce_sudo_prompt(const SessionInfo& info, bool waiting) const;
  // Clears the flag of each session whose log ended on a failed write.
  void report_failed_logs(const std::vector<SessionLogFailure>& failures) const;

  TerminalServicePorts ports_;
  // Taken at start: the session tasks may still ask after the engine.
  EventBus events_;
  std::shared_ptr<PromptRegistry> prompts_;
  std::shared_ptr<BlockingPool> blocking_;
  std::shared_ptr<SessionManager> sessions_;
  std::shared_ptr<SessionLogRegistry> logs_;
};

}  // namespace qor
