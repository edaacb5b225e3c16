#pragma once

// The commands a session's task takes from its queue, and the queue itself:
// any number of senders and exactly one receiver (the session's task).
// Senders learn when the receiver is gone so that a command to a stopped
// task fails instead of piling up.

#include <cstdint>
#include <utility>
#include <variant>

#include "qor/runtime/inbox.hpp"
#include "qor/session/session_bytes.hpp"

namespace qor {

struct SessionCommand {
  // Bytes to type into the shell.
  struct Input {
    SharedBytes bytes;
    friend bool operator==(const Input&, const Input&) = default;
  };
  struct Resize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
  };
  struct SetPaused {
    bool paused = false;
    friend bool operator==(const SetPaused&, const SetPaused&) = default;
  };
  struct Reconnect {
    friend bool operator==(const Reconnect&, const Reconnect&) = default;
  };
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };

  std::variant<Input, Resize, SetPaused, Reconnect, Close> value;

  static SessionCommand input(SharedBytes bytes) { return {Input{std::move(bytes)}}; }
  static SessionCommand resize(std::uint32_t cols, std::uint32_t rows) { return {Resize{cols, rows}}; }
  static SessionCommand set_paused(bool paused) { return {SetPaused{paused}}; }
  static SessionCommand reconnect() { return {Reconnect{}}; }
  static SessionCommand close() { return {Close{}}; }

  friend bool operator==(const SessionCommand&, const SessionCommand&) = default;
};

// The session task's inbox: unbounded, since the task bounds what it keeps
// of the typing that comes while it connects, and ended when the last
// sender (the session's handle) goes, once the task has taken what was
// queued.
using SessionCommandSender = Inbox<SessionCommand>::Sender;
using SessionCommandReceiver = Inbox<SessionCommand>::Receiver;

inline std::pair<SessionCommandSender, SessionCommandReceiver> make_session_command_queue() {
  return Inbox<SessionCommand>::channel();
}

}  // namespace qor
