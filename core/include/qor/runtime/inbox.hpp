#pragma once

// A task's inbox: messages of one type, first in first out, from any number
// of senders on any threads to the one task that receives them, awaiting on
// its own executor.
//
// How an inbox ends:
// - Closed by a sender (the task's owner stopping it): sends fail from then
//   on, what was queued is dropped, and the receiver is at its end at once.
// - The last sender gone: the receiver takes what is queued, then is at its
//   end.
// - The receiver gone: sends fail and what was queued is dropped, so a
//   message to a task that stopped fails instead of piling up.
//
// Beside its messages an inbox carries one wake-up flag (wake()): a task
// told "look again" by watchers that may fire in bursts takes any number of
// wake-ups made since its last look as one.
//
// Unbounded: whoever sends at a rate that matters bounds what it sends.
//
// Sending costs one lock and no allocation beyond the queue's own, which
// keeps the keystroke path cheap; nothing outside the inbox runs under its
// lock.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qor {

namespace detail {

// The part of an inbox that does not depend on its messages' type.
class InboxCore {
 public:
  InboxCore();
  virtual ~InboxCore();
  InboxCore(const InboxCore&) = delete;
  InboxCore& operator=(const InboxCore&) = delete;

  // Guards every field here and the messages of the typed inbox.
  std::mutex mutex;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;
  bool woken = false;
  // Read under the lock, called outside it.
  std::shared_ptr<const std::function<void()>> waker;

  // Something changed under `lock` (held on entry, released on return):
  // completes every waiting receiver, then calls the waker.
  void signal(std::unique_lock<std::mutex>& lock);

  // Whether no message is or will be there to take (under the lock).
  bool ended_locked() const { return closed || (senders == 0 && !has_messages_locked()); }

  virtual bool has_messages_locked() const = 0;

  // Completes once the receiver has something to look at: a message, the
  // end, or (with `wakeups`) a wake-up. Takes nothing; cancellable as Asio
  // operations are (it then throws operation_aborted).
  static asio::awaitable<void> ready(std::shared_ptr<InboxCore> core, bool wakeups);

 private:
  struct Waiters;
  const std::unique_ptr<Waiters> waiters_;
};

}  // namespace detail

template <typename T>
class Inbox {
  struct State final : detail::InboxCore {
    bool has_messages_locked() const override { return !messages.empty(); }
    std::deque<T> messages;
  };

 public:
  class Sender;
  class Receiver;

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

  // Copies send into the same inbox; the inbox counts them.
  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    Sender& operator=(const Sender& other) {
      if (this != &other) *this = Sender(other);
      return *this;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { release(); }

    // Appends the message. False when the inbox is closed or its receiver
    // gone: the message is dropped (after the lock) and nothing is queued.
    bool send(T message) const {
      if (!state_) return false;
      std::unique_lock lock(state_->mutex);
      if (!accepting_locked()) return false;
      state_->messages.push_back(std::move(message));
      state_->signal(lock);
      return true;
    }

    // Raises the wake-up flag. False, and nothing raised, when the inbox no
    // longer accepts anything.
    bool wake() const {
      if (!state_) return false;
      std::unique_lock lock(state_->mutex);
      if (!accepting_locked()) return false;
      state_->woken = true;
      state_->signal(lock);
      return true;
    }

    // Ends the inbox for everyone: later sends fail, what is queued is
    // dropped, and the receiver is at its end even while senders remain.
    void close() const {
      if (!state_) return;
      std::deque<T> dropped;  // released after the lock
      std::unique_lock lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      state_->woken = false;
      dropped.swap(state_->messages);
      state_->signal(lock);
    }

    // Whether a send now would be taken.
    bool receiver_alive() const {
      if (!state_) return false;
      std::lock_guard lock(state_->mutex);
      return accepting_locked();
    }

   private:
    friend class Inbox;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool accepting_locked() const { return state_->receiver_alive && !state_->closed; }

    void release() noexcept {
      if (!state_) return;
      auto state = std::move(state_);
      std::unique_lock lock(state->mutex);
      if (--state->senders == 0) state->signal(lock);
    }

    std::shared_ptr<State> state_;
  };

  // The one receiving side. Destroying it drops every queued message and
  // makes later sends fail. A receiver moved from is at its end.
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next message; none at the end. Cancelling the wait (it throws
    // operation_aborted, as Asio operations do) takes nothing.
    asio::awaitable<std::optional<T>> recv() { return receive(state_); }

    // Completes once a message is queued, a wake-up is raised or the inbox
    // is at its end; takes nothing. Cancellable the same way.
    asio::awaitable<void> ready() { return detail::InboxCore::ready(state_, true); }

    // The next message if one is queued now; none otherwise (see ended()).
    std::optional<T> try_recv() { return state_ ? take(*state_) : std::nullopt; }

    // Takes the wake-up flag down; whether it was raised.
    bool take_wakeup() {
      if (!state_) return false;
      std::lock_guard lock(state_->mutex);
      return std::exchange(state_->woken, false);
    }

    // Closed, or every sender gone with nothing left to take.
    bool ended() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->ended_locked();
    }

    // Closed by a sender.
    bool closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->closed;
    }

    // Also called, on the sender's thread and outside the inbox's lock,
    // after every message queued, every wake-up, the close and the last
    // sender's end: a receiver that waits on another source (its channel)
    // has that source woken instead of racing two waits. Empty to stop.
    void set_waker(std::function<void()> waker) {
      if (!state_) return;
      auto shared = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
      std::lock_guard lock(state_->mutex);
      state_->waker.swap(shared);
    }

   private:
    friend class Inbox;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void release() noexcept {
      if (!state_) return;
      auto state = std::move(state_);
      std::deque<T> dropped;  // released after the lock
      std::shared_ptr<const std::function<void()>> waker;
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      waker.swap(state->waker);
      dropped.swap(state->messages);
    }

    static std::optional<T> take(State& state) {
      std::optional<T> message;
      std::lock_guard lock(state.mutex);
      if (state.messages.empty()) return message;
      message.emplace(std::move(state.messages.front()));
      state.messages.pop_front();
      return message;
    }

    // Holds the state, not the receiver: a receiver moved while this waits
    // leaves it working on the same inbox. Wake-ups do not end its wait,
    // so a raised flag nobody takes does not keep it spinning.
    static asio::awaitable<std::optional<T>> receive(std::shared_ptr<State> state) {
      if (!state) co_return std::nullopt;
      for (;;) {
        if (auto message = take(*state)) co_return message;
        {
          std::lock_guard lock(state->mutex);
          if (state->ended_locked()) co_return std::nullopt;
        }
        co_await detail::InboxCore::ready(state, false);
      }
    }

    std::shared_ptr<State> state_;
  };
};

}  // namespace qor
