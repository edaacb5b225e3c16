#pragma once

// One current value that receivers can read at any time and await changes
// of. Receivers see the latest value, not every intermediate one.

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

namespace qor {

enum class WatchError {
  closed,  // the sender is gone and the receiver has seen its last value
};

template <typename T>
class Watch {
  struct State;
  struct Cursor {
    explicit Cursor(std::uint64_t seen_version) : seen(seen_version) {}
    // Atomic because borrow() marks the value seen under a shared lock.
    std::atomic<std::uint64_t> seen;
    // Id of the pending changed(), 0 if none; guarded by the exclusive lock.
    std::uint64_t waiter = 0;
  };

 public:
  using ChangeResult = tl::expected<void, WatchError>;

  // A read-only view of the current value; holds a shared lock while it
  // lives, so keep it short and never send on the same watch while holding it.
  class Ref {
   public:
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }

   private:
    friend class Watch;
    Ref(std::shared_lock<std::shared_mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class Receiver {
   public:
    Receiver(const Receiver& other) : state_(other.state_), cursor_(other.cursor_ ? other.copy_cursor() : nullptr) {}
    Receiver& operator=(const Receiver& other) {
      if (this != &other) *this = Receiver(other);
      return *this;
    }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
        cursor_ = std::move(other.cursor_);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    // Completes with void(std::error_code, ChangeResult) once the value
    // differs from the one this receiver last looked at (through changed,
    // borrow or get); at once if it already does. WatchError::closed when the
    // sender is gone and nothing new is left; operation_aborted when cancelled.
    template <typename Token = asio::use_awaitable_t<>>
    auto changed(Token&& token = {}) {
      return asio::async_initiate<Token, void(std::error_code, ChangeResult)>(
          [state = state_, cursor = cursor_.get()](auto handler) {
            wait(state, cursor, detail::make_pending<std::error_code, ChangeResult>(std::move(handler)));
          },
          token);
    }

    // True when the value changed since this receiver last looked.
    bool has_changed() const {
      std::shared_lock lock(state_->mutex);
      return state_->version != cursor_->seen.load();
    }

    // The current value, marked as seen.
    Ref borrow() {
      std::shared_lock lock(state_->mutex);
      cursor_->seen.store(state_->version);
      return Ref(std::move(lock), &state_->value);
    }

    // A copy of the current value, marked as seen.
    T get() { return *borrow(); }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> state, std::uint64_t seen)
        : state_(std::move(state)), cursor_(std::make_unique<Cursor>(seen)) {}

    std::unique_ptr<Cursor> copy_cursor() const { return std::make_unique<Cursor>(cursor_->seen.load()); }

    static void wait(const std::shared_ptr<State>& state, Cursor* cursor,
                     detail::PendingOp<std::error_code, ChangeResult>&& op) {
      typename State::Deliveries out;
      std::unique_lock lock(state->mutex);
      if (state->version != cursor->seen.load()) {
        cursor->seen.store(state->version);
        out.add(std::move(op.completion), std::error_code(), ChangeResult());
      } else if (state->closed) {
        out.add(std::move(op.completion), std::error_code(), ChangeResult(tl::unexpected(WatchError::closed)));
      } else if (cursor->waiter != 0) {
        // One receiver, one wait at a time.
        out.add(std::move(op.completion), asio::error::already_started,
                ChangeResult(tl::unexpected(WatchError::closed)));
      } else {
        cursor->waiter = state->waiters.push(std::move(op), cursor, state);
      }
    }

    // A pending changed() refers to the cursor: complete it before the cursor
    // goes away.
    void drop() {
      if (!state_ || !cursor_) return;
      typename State::Deliveries out;
      std::unique_lock lock(state_->mutex);
      state_->cancel_cursor(cursor_.get(), out);
    }

    std::shared_ptr<State> state_;
    std::unique_ptr<Cursor> cursor_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(Watch&& other) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // Receivers learn that no further value will come.
  ~Watch() { close(); }

  // Replaces the value and wakes every receiver waiting for a change.
  void send(T value) {
    typename State::Deliveries out;
    std::optional<T> old;  // destroyed after the lock is released
    {
      std::unique_lock lock(state_->mutex);
      old.emplace(std::exchange(state_->value, std::move(value)));
      ++state_->version;
      state_->waiters.drain([&](auto&& waiter) {
        waiter.data->seen.store(state_->version);
        waiter.data->waiter = 0;
        out.add(std::move(waiter.completion), std::error_code(), ChangeResult());
      });
    }
  }

  Ref borrow() const {
    std::shared_lock lock(state_->mutex);
    return Ref(std::move(lock), &state_->value);
  }

  // A receiver that has seen the current value.
  Receiver subscribe() const {
    std::shared_lock lock(state_->mutex);
    return Receiver(state_, state_->version);
  }

 private:
  struct State final : detail::WaiterOwner {
    using Deliveries = detail::Deliveries<std::error_code, ChangeResult>;

    explicit State(T initial) : value(std::move(initial)) {}

    void cancel_waiter(std::uint64_t id) override {
      Deliveries out;
      std::unique_lock lock(mutex);
      if (auto waiter = waiters.take(id)) {
        waiter->data->waiter = 0;
        out.add(std::move(waiter->completion), asio::error::operation_aborted,
                ChangeResult(tl::unexpected(WatchError::closed)));
      }
    }

    // Completes the pending wait of the receiver with this cursor, if any.
    // Lock held.
    void cancel_cursor(Cursor* cursor, Deliveries& out) {
      if (cursor->waiter == 0) return;
      if (auto waiter = waiters.take(std::exchange(cursor->waiter, 0)))
        out.add(std::move(waiter->completion), asio::error::operation_aborted,
                ChangeResult(tl::unexpected(WatchError::closed)));
    }

    mutable std::shared_mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    detail::WaiterQueue<Cursor*, std::error_code, ChangeResult> waiters;
  };

  void close() {
    if (!state_) return;
    typename State::Deliveries out;
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->waiters.drain([&](auto&& waiter) {
      waiter.data->waiter = 0;
      out.add(std::move(waiter.completion), std::error_code(), ChangeResult(tl::unexpected(WatchError::closed)));
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace qor
