#pragma once

// Wakes tasks that wait for "something happened". A notification that comes
// while nobody waits is kept as one permit, so notify-then-wait is never lost.

#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <system_error>

namespace qor {

class Notify {
 public:
  Notify();
  // Waiters still queued complete with asio::error::operation_aborted.
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest-waiting task; with nobody waiting, stores the permit
  // (at most one: further calls before a wait change nothing).
  void notify_one();

  // Wakes every task waiting now. Stores no permit.
  void notify_waiters();

  // Completes with void(std::error_code): success when notified (or when a
  // stored permit was there, which it consumes), operation_aborted when the
  // operation is cancelled; a cancelled wait never consumes the permit.
  template <typename Token = asio::use_awaitable_t<>>
  auto notified(Token&& token = {}) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [state = state_](auto handler) { wait(state, detail::make_pending<std::error_code>(std::move(handler))); },
        token);
  }

 private:
  struct State;
  static void wait(const std::shared_ptr<State>& state, detail::PendingOp<std::error_code>&& op);

  std::shared_ptr<State> state_;
};

}  // namespace qor
