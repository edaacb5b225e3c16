#pragma once

// Time limits on awaitable operations, measured on an injectable Clock so
// that tests decide when the limit is reached.

#include "qor/runtime/clock.hpp"
#include "qor/runtime/detail/race.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

namespace qor {

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Runs `op` (an awaitable, or an Asio operation started with
// asio::use_awaitable) with a deadline of `timeout` from now on `clock`, and
// cancels it through its per-operation cancellation slot when the deadline
// comes. Gives the operation's value whenever it produced one, even if the
// deadline came meanwhile (nothing handed over is dropped); TimedOut when it
// ended with operation_aborted because of the deadline. Other failures of
// `op` propagate. The clock must outlive the wait.
// The same with a deadline fixed by the caller, for a wait whose limit must
// count from before something the caller does first (announcing it, say).
template <typename T>
asio::awaitable<tl::expected<T, TimedOut>> with_deadline(Clock& clock, Clock::time_point deadline,
                                                         asio::awaitable<T> op) {
  auto outcome = co_await detail::race(std::move(op), clock.wait_until(deadline));
  if (!outcome) co_return tl::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>)
    co_return tl::expected<void, TimedOut>();
  else
    co_return std::move(*outcome);
}

template <typename T>
asio::awaitable<tl::expected<T, TimedOut>> with_timeout(Clock& clock, Clock::duration timeout, asio::awaitable<T> op) {
  // The deadline is fixed when the wait begins, not when the timer's branch
  // gets to run, so a ManualClock advanced in between still counts from here.
  co_return co_await with_deadline(clock, clock.now() + timeout, std::move(op));
}

}  // namespace qor
