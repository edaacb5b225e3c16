#pragma once

// Runs an operation against a "stopper" (a timer, a cancellation token) and
// cancels whichever is still running when the other finishes. The two run on
// one private strand, and each one's cancellation is delivered on it, in
// step with its execution.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace qor::detail {

// The completion token of a stopper that gives its error code back instead
// of throwing it.
inline constexpr auto error_as_value = asio::experimental::as_tuple(asio::use_awaitable);

template <typename T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// co_spawn needs a default-constructible result; std::optional provides one
// for any T.
template <typename T>
asio::awaitable<std::optional<RaceValue<T>>> race_wrap(asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(op);
  }
}

// A deferred operation that names the executor it runs on, so that a
// parallel group delivers its cancellation there instead of on the thread
// that asks for it. (Asio's executor binder would copy the operation, which
// holds a coroutine and cannot be copied.)
template <typename Op, typename Executor>
struct OnExecutor {
  using executor_type = Executor;
  executor_type get_executor() const noexcept { return executor; }
  template <typename Token>
  auto operator()(Token&& token) && {
    return std::move(op)(std::forward<Token>(token));
  }
  Op op;
  Executor executor;
};

template <typename Executor, typename Op>
OnExecutor<std::decay_t<Op>, Executor> on_executor(const Executor& executor, Op&& op) {
  return {std::forward<Op>(op), executor};
}

inline bool is_operation_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The value of `op` whenever it produced one, even if the stopper finished as
// well: a value the operation took (a permit, a message) is never dropped.
// std::nullopt when `op` ended with operation_aborted after the stopper
// finished. Any other failure of `op` is rethrown; so is its
// operation_aborted when the stopper did not finish (the caller itself was
// cancelled).
//
// The stopper either throws when cancelled (an awaitable<void> made with
// asio::use_awaitable) or hands its error code back (one made with
// as_tuple(use_awaitable), which finished only when the code is clear).
// The second form costs no exception when the operation wins, the usual end
// of a time limit.
template <typename T, typename S>
asio::awaitable<std::optional<RaceValue<T>>> race(asio::awaitable<T> op, asio::awaitable<S> stopper) {
  static_assert(std::is_void_v<S> || std::is_same_v<S, std::tuple<std::error_code>>,
                "a stopper throws when cancelled or gives its error code");
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Bound to the strand, each side also takes its cancellation there. Left
  // unbound, the group cancels the other side on whatever thread asks for
  // it: the thread that launches the group, when one side finished during
  // the launch, or the canceller of the whole race. That cancellation then
  // races with the other side's own start on the strand and can be lost,
  // leaving the race waiting for ever on a side that was never told to stop.
  auto outcome = co_await asio::experimental::make_parallel_group(
                     on_executor(strand, asio::co_spawn(strand, race_wrap(std::move(op)), asio::experimental::deferred)),
                     on_executor(strand, asio::co_spawn(strand, std::move(stopper), asio::experimental::deferred)))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto& op_error = std::get<1>(outcome);
  if (!op_error) co_return std::move(std::get<2>(outcome));
  bool stopped = !std::get<3>(outcome);
  if constexpr (!std::is_void_v<S>) stopped = stopped && !std::get<0>(std::get<4>(outcome));
  if (stopped && is_operation_aborted(op_error)) co_return std::nullopt;
  std::rethrow_exception(op_error);
}

}  // namespace qor::detail
