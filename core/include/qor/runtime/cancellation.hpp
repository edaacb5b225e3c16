#pragma once

// Explicit cancellation: a token that work checks, awaits or registers
// callbacks on, with child tokens that are cancelled along with their parent.

#include "qor/runtime/detail/race.hpp"
#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <system_error>
#include <type_traits>

namespace qor {

class CancellationToken;

// Keeps a callback registered on a token; destroying it unregisters the
// callback. If the callback is running on another thread at that moment, the
// destructor waits for it to return.
class CancellationRegistration {
 public:
  CancellationRegistration() noexcept;
  CancellationRegistration(CancellationRegistration&&) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&&) noexcept;
  ~CancellationRegistration();

 private:
  friend class CancellationToken;
  struct Impl;
  explicit CancellationRegistration(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Copies share one state: cancelling any copy cancels them all.
class CancellationToken {
 public:
  // A new token, not cancelled, with no parent.
  CancellationToken();

  // A new token that is cancelled when this one is (at once if it already
  // is); cancelling the child leaves this one alone.
  CancellationToken child() const;

  // Cancels the token and its children. Registered callbacks run on the
  // calling thread before this returns; waiters are woken on their executors.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // Runs `callback` when the token is cancelled, on the cancelling thread, or
  // right here if it already is. Keep callbacks short; they must not block.
  [[nodiscard]] CancellationRegistration on_cancel(std::function<void()> callback) const;

  // Completes with void(std::error_code) once the token is cancelled;
  // operation_aborted when the wait itself is cancelled.
  template <typename Token = asio::use_awaitable_t<>>
  auto cancelled(Token&& token = {}) const {
    return asio::async_initiate<Token, void(std::error_code)>(
        [state = state_](auto handler) { wait(state, detail::make_pending<std::error_code>(std::move(handler))); },
        token);
  }

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) noexcept;
  static void wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code>&& op);

  std::shared_ptr<State> state_;
};

struct Cancelled {
  friend bool operator==(Cancelled, Cancelled) = default;
};

// Runs `op` (an awaitable, or an Asio operation started with
// asio::use_awaitable) and cancels it through its per-operation cancellation
// slot when `token` is cancelled. Gives the operation's value whenever it
// produced one, even if the token fired meanwhile (nothing handed over is
// dropped); Cancelled when it ended with operation_aborted because the token
// fired. Other failures of `op` propagate.
template <typename T>
asio::awaitable<tl::expected<T, Cancelled>> with_cancellation(CancellationToken token, asio::awaitable<T> op) {
  auto outcome = co_await detail::race(std::move(op), token.cancelled(detail::error_as_value));
  if (!outcome) co_return tl::unexpected(Cancelled{});
  if constexpr (std::is_void_v<T>)
    co_return tl::expected<void, Cancelled>();
  else
    co_return std::move(*outcome);
}

}  // namespace qor
