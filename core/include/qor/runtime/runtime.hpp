#pragma once

// The engine's asynchronous runtime: one io_context run by a small pool of
// threads, plus a separate pool for blocking work (database, disk,
// cryptography) so that runtime threads never wait on it.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qor {

class Runtime {
 public:
  // min(4, hardware threads), at least 1.
  static std::size_t default_thread_count();

  explicit Runtime(std::size_t threads = default_thread_count());
  // Stops and joins.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the threads. They keep running while idle until stop or join.
  void start();
  // Makes the threads return as soon as their current handler is done;
  // work not yet run stays queued (and is destroyed with the runtime).
  void stop();
  // Lets the threads finish all remaining work, then waits for them. Tasks
  // that wait forever keep it waiting: cancel them first. Must not be called
  // from a runtime thread.
  void join();

  asio::any_io_executor executor() noexcept { return context_.get_executor(); }
  asio::io_context& context() noexcept { return context_; }
  std::size_t thread_count() const noexcept { return thread_count_; }
  bool running_in_this_thread() noexcept { return context_.get_executor().running_in_this_thread(); }

  // Runs a task on a strand of its own, detached. An exception escaping the
  // task propagates out of the runtime thread and terminates the program:
  // errors are values, so one escaping is a bug.
  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(context_), std::move(task), [](std::exception_ptr error) {
      if (error) std::rethrow_exception(error);
    });
  }

  // Runs a task on a strand of its own and completes `token` with its
  // outcome, as asio::co_spawn does (e.g. asio::use_future).
  template <typename T, typename Token>
  auto spawn(asio::awaitable<T> task, Token&& token) {
    return asio::co_spawn(asio::make_strand(context_), std::move(task), std::forward<Token>(token));
  }

 private:
  const std::size_t thread_count_;
  asio::io_context context_;
  std::mutex mutex_;  // start, stop and join
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

class BlockingPool {
 public:
  // Hardware threads, at least 2.
  static std::size_t default_thread_count();

  explicit BlockingPool(std::size_t threads = default_thread_count());
  // Waits for the work already started; work not started is dropped.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  asio::thread_pool::executor_type executor() noexcept { return pool_.get_executor(); }
  bool running_in_this_thread() noexcept { return pool_.get_executor().running_in_this_thread(); }

  // Drops work not started yet and waits for the work in progress.
  void stop();
  void join();

 private:
  asio::thread_pool pool_;
};

namespace detail {

template <typename Fn, typename R = std::invoke_result_t<Fn&>>
auto initiate_blocking(BlockingPool& pool) {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  return [&pool](auto handler, Fn fn) {
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(pool.executor(), [handler = std::move(handler), fn = std::optional<Fn>(std::move(fn)),
                                 work = std::move(work)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn)();
          value.emplace();
        } else {
          value.emplace((*fn)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // What the callable holds (often a handle on the engine that owns
      // this pool) goes before the result is handed over. Kept until this
      // job ends, it would keep the pool from being joined when its owner,
      // already answered, lets go of it, and the runtime could then be
      // destroyed while this thread still holds the executor below.
      fn.reset();
      asio::post(work, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
}

}  // namespace detail

// Runs a blocking callable on the pool and resumes the awaiting coroutine on
// its own executor with the result. Callers report failures as values; an
// exception from `fn` is rethrown in the coroutine, as Asio does for
// exception_ptr completions. Once started, the callable runs to its end: the
// wait is not cancellable.
template <typename Fn>
asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(BlockingPool& pool, Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<Value>)>(
      detail::initiate_blocking<Fn>(pool), asio::use_awaitable, std::move(fn));
  if constexpr (std::is_void_v<R>)
    co_return;
  else
    co_return std::move(*value);
}

// run_blocking on `pool` when there is one; in place without (a program
// that runs the work on no runtime of its own). `fn` owns what it reads: the
// awaiting frame may be destroyed while the pool still runs it.
template <typename Fn>
asio::awaitable<std::invoke_result_t<Fn&>> run_blocking_or_here(const std::shared_ptr<BlockingPool>& pool, Fn fn) {
  if (!pool) co_return fn();
  co_return co_await run_blocking(*pool, std::move(fn));
}

}  // namespace qor
