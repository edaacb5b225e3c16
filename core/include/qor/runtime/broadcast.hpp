#pragma once

// A bounded multi-producer, multi-consumer broadcast channel. Every receiver
// gets every value sent after it subscribed, in the one order of sending.
// The channel keeps the last `capacity` values; a receiver that falls further
// behind loses the oldest ones and is told how many on its next receive.
// A value is freed as soon as every receiver has taken it, so a burst that
// everybody has read holds no memory. Sending never waits for a receiver.

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qor {

struct BroadcastError {
  enum class Kind {
    empty,   // try_recv only: nothing new yet
    lagged,  // `missed` values were lost; the next receive gives the oldest kept
    closed,  // every sender is gone and everything kept has been received
  };

  static BroadcastError empty() { return {Kind::empty, 0}; }
  static BroadcastError lagged(std::uint64_t missed) { return {Kind::lagged, missed}; }
  static BroadcastError closed() { return {Kind::closed, 0}; }

  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;

  Kind kind;
  std::uint64_t missed;
};

// The sending side; copies are further senders of the same channel. The
// channel closes for receivers when the last sender is destroyed.
template <typename T>
class Broadcast {
  struct State;
  // A receiver's read position, on the heap so that a queued receive can
  // refer to it while the Receiver object moves.
  struct Cursor {
    std::uint64_t next = 0;    // position of the next value to receive
    std::uint64_t waiter = 0;  // id of the pending recv, 0 if none
  };

 public:
  using Result = tl::expected<T, BroadcastError>;

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
        cursor_ = std::move(other.cursor_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // Completes with void(std::error_code, Result): the next value, a lag
    // report, or closed. operation_aborted when cancelled; a cancelled receive
    // takes nothing, so the next one continues where this one would have.
    template <typename Token = asio::use_awaitable_t<>>
    auto recv(Token&& token = {}) {
      return asio::async_initiate<Token, void(std::error_code, Result)>(
          [state = state_, cursor = cursor_.get()](auto handler) {
            wait(state, cursor, detail::make_pending<std::error_code, Result>(std::move(handler)));
          },
          token);
    }

    // Like recv, but reports BroadcastError::empty instead of waiting.
    Result try_recv() {
      std::lock_guard lock(state_->mutex);
      return state_->take(*cursor_);
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t next)
        : state_(std::move(state)), cursor_(std::make_unique<Cursor>(Cursor{next, 0})) {}

    static void wait(const std::shared_ptr<State>& state, Cursor* cursor,
                     detail::PendingOp<std::error_code, Result>&& op) {
      typename State::Deliveries out;
      std::lock_guard lock(state->mutex);
      Result result = state->take(*cursor);
      if (result || result.error().kind != BroadcastError::Kind::empty) {
        out.add(std::move(op.completion), std::error_code(), std::move(result));
      } else if (cursor->waiter != 0) {
        // One receiver, one receive at a time.
        out.add(std::move(op.completion), asio::error::already_started, Result(tl::unexpected(BroadcastError::closed())));
      } else {
        cursor->waiter = state->waiters.push(std::move(op), cursor, state);
      }
    }

    void drop() {
      if (!state_) return;
      typename State::Deliveries out;
      std::vector<std::optional<T>> released;  // destroyed after the lock is released
      std::lock_guard lock(state_->mutex);
      if (cursor_->waiter != 0) {
        if (auto waiter = state_->waiters.take(std::exchange(cursor_->waiter, 0)))
          out.add(std::move(waiter->completion), asio::error::operation_aborted,
                  Result(tl::unexpected(BroadcastError::closed())));
      }
      // Nobody can read the kept values any more: free them now.
      if (--state_->receivers == 0) {
        released.reserve(state_->ring.size());
        for (auto& slot : state_->ring) released.push_back(std::move(slot.value));
        state_->ring.clear();
      } else {
        state_->forget_unread(*cursor_, released);
      }
    }

    std::shared_ptr<State> state_;
    std::unique_ptr<Cursor> cursor_;
  };

  // capacity: how many values are kept for slow receivers; at least 1.
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  Broadcast(const Broadcast& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Broadcast& operator=(const Broadcast& other) {
    if (this != &other) *this = Broadcast(other);
    return *this;
  }
  Broadcast(Broadcast&& other) noexcept = default;
  Broadcast& operator=(Broadcast&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Broadcast() { release(); }

  // Stores the value for every current receiver and wakes those waiting.
  // Returns how many receivers will see it; with none, the value is dropped.
  std::size_t send(T value) const {
    typename State::Deliveries out;
    std::optional<T> evicted;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return 0;
    if (state_->ring.empty()) state_->ring.resize(state_->capacity);
    auto& slot = state_->ring[state_->tail % state_->capacity];
    evicted = std::exchange(slot.value, std::move(value));
    slot.unread = state_->receivers;
    ++state_->tail;
    state_->waiters.drain([&](auto&& waiter) {
      waiter.data->waiter = 0;
      out.add(std::move(waiter.completion), std::error_code(), state_->take(*waiter.data));
    });
    return state_->receivers;
  }

  // A receiver whose first value is the next one sent.
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver(state_, state_->tail);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  struct State final : detail::WaiterOwner {
    using Deliveries = detail::Deliveries<std::error_code, Result>;

    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    void cancel_waiter(std::uint64_t id) override {
      Deliveries out;
      std::lock_guard lock(mutex);
      if (auto waiter = waiters.take(id)) {
        waiter->data->waiter = 0;
        out.add(std::move(waiter->completion), asio::error::operation_aborted,
                Result(tl::unexpected(BroadcastError::closed())));
      }
    }

    // What the receiver at this cursor gets now. Lock held.
    Result take(Cursor& cursor) {
      const std::uint64_t oldest = tail > capacity ? tail - capacity : 0;
      if (cursor.next < oldest) {
        const std::uint64_t missed = oldest - cursor.next;
        cursor.next = oldest;
        return tl::unexpected(BroadcastError::lagged(missed));
      }
      if (cursor.next < tail) {
        assert(!ring.empty());
        Slot& slot = ring[cursor.next++ % capacity];
        // The last receiver to take a value takes it out of the ring.
        if (--slot.unread == 0) return *std::exchange(slot.value, std::nullopt);
        return *slot.value;
      }
      if (senders == 0) return tl::unexpected(BroadcastError::closed());
      return tl::unexpected(BroadcastError::empty());
    }

    // A receiver goes away: the values it had not taken yet need one reader
    // fewer. Lock held; freed values move to `released`.
    void forget_unread(const Cursor& cursor, std::vector<std::optional<T>>& released) {
      const std::uint64_t oldest = tail > capacity ? tail - capacity : 0;
      for (std::uint64_t p = cursor.next < oldest ? oldest : cursor.next; p < tail; ++p) {
        Slot& slot = ring[p % capacity];
        if (--slot.unread == 0) released.push_back(std::exchange(slot.value, std::nullopt));
      }
    }

    // A kept value and how many receivers have still to take it.
    struct Slot {
      std::optional<T> value;
      std::size_t unread = 0;
    };

    const std::size_t capacity;
    std::mutex mutex;
    // Position p lives in ring[p % capacity]; allocated while there are
    // receivers, released when the last one goes.
    std::vector<Slot> ring;
    std::uint64_t tail = 0;  // position of the next value sent
    std::size_t senders = 1;
    std::size_t receivers = 0;
    detail::WaiterQueue<Cursor*, std::error_code, Result> waiters;
  };

  void release() {
    if (!state_) return;
    typename State::Deliveries out;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders != 0) return;
    // Waiting receivers have received everything kept.
    state_->waiters.drain([&](auto&& waiter) {
      waiter.data->waiter = 0;
      out.add(std::move(waiter.completion), std::error_code(), Result(tl::unexpected(BroadcastError::closed())));
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace qor
