#pragma once

// The commands a session's task takes from its queue, and the queue itself:
// unbounded, first in first out, any number of senders and exactly one
// receiver (the session's task). Senders learn when the receiver is gone so
// that a command to a stopped task fails instead of piling up.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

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

namespace detail {
struct SessionCommandQueue;
}

class SessionCommandReceiver;

// The sending side; copies send into the same queue. When the last sender
// is gone the receiver sees the end of the queue once it has taken
// everything queued.
class SessionCommandSender {
 public:
  SessionCommandSender(const SessionCommandSender& other);
  SessionCommandSender& operator=(const SessionCommandSender& other);
  SessionCommandSender(SessionCommandSender&& other) noexcept;
  SessionCommandSender& operator=(SessionCommandSender&& other) noexcept;
  ~SessionCommandSender();

  // Appends the command. False when the receiver is gone: the command is
  // dropped (an Input's buffer released) and nothing is queued.
  bool send(SessionCommand command) const;
  bool receiver_alive() const;

 private:
  friend std::pair<SessionCommandSender, SessionCommandReceiver> make_session_command_queue();
  explicit SessionCommandSender(std::shared_ptr<detail::SessionCommandQueue> queue);
  void release() noexcept;
  std::shared_ptr<detail::SessionCommandQueue> queue_;
};

// The one receiving side. Destroying it drops every queued command and
// makes later sends fail.
class SessionCommandReceiver {
 public:
  SessionCommandReceiver(SessionCommandReceiver&& other) noexcept;
  SessionCommandReceiver& operator=(SessionCommandReceiver&& other) noexcept;
  SessionCommandReceiver(const SessionCommandReceiver&) = delete;
  SessionCommandReceiver& operator=(const SessionCommandReceiver&) = delete;
  ~SessionCommandReceiver();

  // The next command; none once every sender is gone and the queue is
  // empty. Cancelling the wait (it throws operation_aborted, as Asio
  // operations do) takes nothing from the queue.
  asio::awaitable<std::optional<SessionCommand>> recv();

  // Completes once a command is queued or every sender is gone; takes
  // nothing. Cancellable the same way.
  asio::awaitable<void> ready();

  // The next command if one is queued now; none otherwise (see ended()).
  std::optional<SessionCommand> try_recv();

  // Every sender is gone and nothing is left to take.
  bool ended() const;

  // Also called, on the sender's thread and outside the queue's lock, after
  // every command queued and when the last sender goes: a receiver that
  // waits on another source (its channel) has that source woken instead of
  // racing two waits. Empty to stop.
  void set_waker(std::function<void()> waker);

 private:
  friend std::pair<SessionCommandSender, SessionCommandReceiver> make_session_command_queue();
  explicit SessionCommandReceiver(std::shared_ptr<detail::SessionCommandQueue> queue);
  void release() noexcept;
  std::shared_ptr<detail::SessionCommandQueue> queue_;
};

std::pair<SessionCommandSender, SessionCommandReceiver> make_session_command_queue();

}  // namespace qor
