#pragma once

// Helpers for driving coroutines from tests: on a single-threaded io_context
// (deterministic, stepped with drain()) or on the real multi-threaded Runtime.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace qor::test {

// Calls a coroutine lambda and keeps the lambda (and so its captures) alive
// until the coroutine has finished: a capturing lambda called in place would
// be destroyed at the end of the statement while its coroutine still runs.
template <typename F>
std::invoke_result_t<F&> invoke(F f) {
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&>::value_type>)
    co_await f();
  else
    co_return co_await f();
}

// Starts a coroutine lambda; an exception escaping it propagates out of the
// io_context's run/poll and so fails the test.
template <typename Executor, typename F>
void spawn(Executor&& ex, F f) {
  asio::co_spawn(std::forward<Executor>(ex), invoke(std::move(f)), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
}

// Runs every handler that is ready, including those they post, then returns.
inline void drain(asio::io_context& ctx) {
  ctx.restart();
  ctx.poll();
}

// Runs the coroutine to its end on `ctx` and returns its result.
template <typename F>
auto run_sync(asio::io_context& ctx, F f) {
  auto result = asio::co_spawn(ctx, invoke(std::move(f)), asio::use_future);
  ctx.restart();
  ctx.run();
  return result.get();
}

// Lets other handlers run before continuing.
inline asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace qor::test
