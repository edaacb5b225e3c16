#pragma once

// One open terminal session as the engine holds it: the SessionHandle
// shared by the registry, the session's task and any request that looked it
// up, and the context a task carries to report what happens to its session
// (event bus, observer, log hook, clock).
//
// Each part of the mutable state has its own lock. Nobody holds two of a
// session's locks at once; the registry lock followed by one info lock is
// the only nesting in the whole session area.

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qor/base/core_error.hpp"
#include "qor/base/guarded.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/runtime/broadcast.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/output_buffer.hpp"
#include "qor/session/session_bytes.hpp"
#include "qor/session/session_command.hpp"
#include "qor/session/session_info.hpp"
#include "qor/session/sudo_watch.hpp"
#include "qor/session/working_dir.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class ConnectionPool;

// A chunk that falls further behind than this in a view's receiver is lost
// for that view, which learns how many it missed.
inline constexpr std::size_t kOutputBroadcastCapacity = 4096;

// Who the session logs in as; supplied when it opens, read back to
// duplicate it.
struct SessionAccount {
  std::string username;
  std::optional<std::string> account_label;
  std::optional<Uuid> account_id;
  bool admin = false;

  friend bool operator==(const SessionAccount&, const SessionAccount&) = default;
};

// What a session tells the engine's observer, with a copy of its info.
struct SessionEvent {
  // The session became connected and no connected period was running.
  struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  // A connected period ended after this long (reconnections included).
  struct Ended {
    std::chrono::nanoseconds duration{0};
    friend bool operator==(const Ended&, const Ended&) = default;
  };
  // A sudo password prompt started or stopped waiting.
  struct SudoPrompt {
    bool waiting = false;
    friend bool operator==(const SudoPrompt&, const SudoPrompt&) = default;
  };

  std::variant<Connected, Ended, SudoPrompt> value;

  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

// The engine's callback for session events; may be empty. Called without
// any session lock held, from the session's task.
using SessionObserver = std::function<void(const SessionInfo&, const SessionEvent&)>;

// Receives every output chunk of every session (notices included) for the
// session logs, after the display has it, and hears when a session leaves
// the registry for good. Both are called on the session's task, on the
// runtime: neither may wait on the disk.
class SessionLogHook {
 public:
  virtual ~SessionLogHook() = default;
  virtual void write(const Uuid& session_id, const OutputChunk& chunk) = 0;
  virtual void session_removed(const Uuid& session_id) = 0;
};

// What one connection attempt of a session connects with: the pool its
// connection comes from and the context of its login and host-key check.
struct SessionConnectContext {
  std::shared_ptr<ConnectionPool> pool;
  SshContext ssh;
};

// Asked at the start of every connection attempt; fails (Locked while the
// vault is locked) when the session cannot connect now.
using SessionConnector = std::function<tl::expected<SessionConnectContext, CoreError>(const Uuid& session_id)>;

// The shared object of one session. Immutable parts are plain members;
// every mutable part sits behind its own lock.
struct SessionHandle {
  SessionHandle(Uuid session_id, ConnectSpec connect_spec, SessionCommandSender sender, SessionInfo initial)
      : id(session_id),
        spec(std::move(connect_spec)),
        commands(std::move(sender)),
        output(kOutputBroadcastCapacity),
        info(std::move(initial)),
        cwd(SessionCwdState{{}, CwdIdentity{login_user(spec), std::nullopt}}) {}
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  // The user a session logs in as; none when the connection names no user
  // and the server picks its default.
  static std::optional<std::string> login_user(const ConnectSpec& spec) {
    if (spec.username.empty()) return std::nullopt;
    return spec.username;
  }

  const Uuid id;
  // As opened; every connection attempt works on a fresh copy.
  const ConnectSpec spec;
  const SessionCommandSender commands;
  // Live output for attached views. Sent while the output lock is held, so
  // that a view attaching under the same lock misses and repeats nothing.
  const Broadcast<OutputChunk> output;

  Guarded<SessionInfo> info;
  // When the running connected period began; none outside one.
  Guarded<std::optional<Clock::time_point>> connected_since;
  // The output lock.
  Guarded<OutputBuffer> replay;
  Guarded<SessionCwdState> cwd;
  Guarded<BracketedPasteTracker> paste;
  Guarded<SudoPromptWatcher> sudo;
  // Where the output is produced while the session is connected: its
  // connection's owner loop. None otherwise. A view that runs there takes
  // each chunk on the thread that read it.
  Guarded<asio::any_io_executor> home;
};

// What every function that reports on a session works with. Every member is
// a shared reference, so a task outlives the request that started it.
struct SessionContext {
  Uuid id;
  std::shared_ptr<SessionHandle> handle;
  EventBus events;
  SessionObserver observer;
  // None when session logging is not installed.
  std::shared_ptr<SessionLogHook> log_hook;
  // Measures connected periods (and the task's back-off).
  std::shared_ptr<Clock> clock;
};

}  // namespace qor
