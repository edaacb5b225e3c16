#pragma once

// Hands one value from one task to another: the receiver awaits the value or
// learns that the sender was dropped without sending.

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace qor {

enum class OneShotError {
  empty,   // try_recv only: nothing sent yet
  closed,  // the sender was dropped without sending, or the value was already taken
};

template <typename T>
class OneShot {
  struct State;

 public:
  using Result = tl::expected<T, OneShotError>;
  class Sender;
  class Receiver;

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

  class Sender {
   public:
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { drop(); }

    // Hands the value over. Returns false (and drops the value) when the
    // receiver is gone or a value was already sent.
    bool send(T value) {
      if (!state_) return false;
      auto state = std::move(state_);
      typename State::Deliveries out;
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (state->receiver_gone) return false;
      if (!state->waiters.empty()) {
        state->taken = true;
        out.add(state->waiters.pop_front().completion, std::error_code(), Result(std::move(value)));
      } else {
        state->value.emplace(std::move(value));
      }
      return true;
    }

    // True when the receiver is gone, so sending would be pointless.
    bool is_closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->receiver_gone;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void drop() {
      if (!state_) return;
      auto state = std::move(state_);
      typename State::Deliveries out;
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      state->waiters.drain([&](auto&& waiter) {
        out.add(std::move(waiter.completion), std::error_code(), Result(tl::unexpected(OneShotError::closed)));
      });
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // Completes with void(std::error_code, Result): the value, or
    // OneShotError::closed; operation_aborted when cancelled, and then a value
    // sent meanwhile stays here for the next recv or try_recv.
    template <typename Token = asio::use_awaitable_t<>>
    auto recv(Token&& token = {}) {
      return asio::async_initiate<Token, void(std::error_code, Result)>(
          [state = state_](auto handler) {
            wait(state, detail::make_pending<std::error_code, Result>(std::move(handler)));
          },
          token);
    }

    Result try_recv() {
      if (!state_) return tl::unexpected(OneShotError::closed);
      std::lock_guard lock(state_->mutex);
      return state_->take_ready().value_or(Result(tl::unexpected(OneShotError::empty)));
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static void wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code, Result>&& op) {
      typename State::Deliveries out;
      if (!state) {
        out.add(std::move(op.completion), std::error_code(), Result(tl::unexpected(OneShotError::closed)));
        return;
      }
      std::lock_guard lock(state->mutex);
      if (auto ready = state->take_ready()) {
        out.add(std::move(op.completion), std::error_code(), std::move(*ready));
      } else if (!state->waiters.empty()) {
        // One receiver, one wait at a time.
        out.add(std::move(op.completion), asio::error::already_started, Result(tl::unexpected(OneShotError::closed)));
      } else {
        state->waiters.push(std::move(op), detail::NoData{}, state);
      }
    }

    void drop() {
      if (!state_) return;
      auto state = std::move(state_);
      typename State::Deliveries out;
      std::optional<T> unclaimed;  // destroyed after the lock is released
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      unclaimed = std::move(state->value);
      state->value.reset();
      state->waiters.drain([&](auto&& waiter) {
        out.add(std::move(waiter.completion), asio::error::operation_aborted,
                Result(tl::unexpected(OneShotError::closed)));
      });
    }

    std::shared_ptr<State> state_;
  };

 private:
  struct State final : detail::WaiterOwner {
    using Deliveries = detail::Deliveries<std::error_code, Result>;

    void cancel_waiter(std::uint64_t id) override {
      Deliveries out;
      std::lock_guard lock(mutex);
      if (auto waiter = waiters.take(id))
        out.add(std::move(waiter->completion), asio::error::operation_aborted,
                Result(tl::unexpected(OneShotError::closed)));
    }

    // The outcome a receiver gets now, if there is one. Lock held.
    std::optional<Result> take_ready() {
      if (value) {
        Result result(std::move(*value));
        value.reset();
        taken = true;
        return result;
      }
      if (sender_done || taken) return Result(tl::unexpected(OneShotError::closed));
      return std::nullopt;
    }

    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;
    bool receiver_gone = false;
    bool taken = false;
    detail::WaiterQueue<detail::NoData, std::error_code, Result> waiters;
  };
};

}  // namespace qor
