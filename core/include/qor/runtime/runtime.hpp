#pragma once

// The engine's asynchronous runtime: one io_context run by a small pool of
// threads, plus a separate pool for blocking work (database, disk,
// cryptography) so that runtime threads never wait on it.
//
// Beside the pool, the runtime keeps as many owner loops: single-threaded
// io_contexts on which SSH connections are driven. A connection's socket,
// its library calls and the tasks that live with it (a terminal's output,
// a relay, a probe) then stay on one thread from the socket's wake to the
// task's next step. On the shared pool each wake handed the reactor to
// another thread (a futex call and a thread switch), contended for the
// pool's one queue lock, and let the next step of the same connection run
// on whichever thread took it; a keystroke's echo or a monitoring block's
// piece paid for all three.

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

#include <atomic>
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

#include "qor/runtime/owner_loop.hpp"

namespace qor {

namespace detail {

// One single-threaded io_context and its thread.
class OwnerLoop {
 public:
  OwnerLoop() : context_(1) {}
  void start();
  void stop() { context_.stop(); }
  void join();
  // Destroys the handlers still queued, while the runtime's context that
  // they may hold work on still exists; the loop's own objects (sockets
  // owned by handlers of the runtime's context) may outlive this.
  void discard() { context_.discard(); }
  asio::io_context& context() noexcept { return context_; }

 private:
  struct Context : asio::io_context {
    using asio::io_context::io_context;
    void discard() { shutdown(); }
  };
  Context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace detail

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

  // An owner loop for a new connection, taken in turn. Work on it that join
  // must wait for holds work on the runtime's own context as well, as a
  // connection does for its whole life.
  asio::any_io_executor next_owner_loop() noexcept;
  std::size_t owner_loop_count() const noexcept { return loops_.size(); }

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
  // Before the context: handlers the context destroys may still own
  // sockets of a loop.
  std::vector<std::unique_ptr<detail::OwnerLoop>> loops_;
  std::atomic<std::size_t> next_loop_{0};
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

  // The pool's executor is not handed out: work posted straight to it would
  // slip past the refusal below and sit in a queue no thread takes once the
  // pool stops. Work goes through post, post_or_run_here or run_blocking.
  bool running_in_this_thread() noexcept { return pool_.get_executor().running_in_this_thread(); }

  // Refuses new work, waits for the work in progress, and drops the work not
  // started yet: each dropped job's awaiting coroutine is destroyed on its
  // own executor, as one refused by post() is. Not from a thread of this
  // pool.
  void stop();
  // Waits for the work already queued (all of it, unless stop() came
  // first); work handed over from here on is refused.
  void join();

  // Queues `fn` while the pool takes work; false, with `fn` dropped at once,
  // after stop() or join(). Work queued where no thread will ever run it
  // would keep what it holds alive, and a job's awaiting coroutine often
  // holds this very pool: neither would ever be freed.
  template <typename Fn>
  [[nodiscard]] bool post(Fn fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    asio::post(pool_, std::move(fn));
    return true;
  }

  // Runs `fn` once, whatever the pool does: on the pool; on the caller's
  // thread once the pool refuses work; on the thread that stops the pool
  // when stop() drops it unstarted. For work that must not be lost when the
  // engine stops (a log's last output, a record not yet written), where
  // waiting on the disk once on another thread is the lesser harm. The
  // caller must hold no lock that `fn` takes, and `fn` must not throw.
  template <typename Fn>
  void post_or_run_here(Fn fn);

 private:
  struct Pool : asio::thread_pool {
    using asio::thread_pool::thread_pool;
    // Destroys the handlers still queued; only once no thread runs.
    void discard() { shutdown(); }
  };
  Pool pool_;
  std::mutex mutex_;     // closed_, and each post against it
  std::mutex joining_;  // the threads are joined by one caller at a time
  bool closed_ = false;
};

namespace detail {

// A move-only job for the blocking pool: callers hand over lambdas that own
// handles and buffers, which need not be copyable.
class BlockingJob {
 public:
  template <typename F>
  explicit BlockingJob(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}

  void operator()() { impl_->run(); }
  void reset() noexcept { impl_.reset(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

// Runs its callable once: when called, or else when destroyed, as a
// stopping pool destroys the work it drops.
template <typename Fn>
class RunOnce {
 public:
  explicit RunOnce(Fn fn) : fn_(std::move(fn)) {}
  RunOnce(RunOnce&& other) noexcept(std::is_nothrow_move_constructible_v<Fn>) : fn_(std::move(other.fn_)) {
    other.fn_.reset();
  }
  RunOnce& operator=(RunOnce&&) = delete;
  ~RunOnce() { run(); }
  void operator()() { run(); }

 private:
  void run() {
    if (!fn_) return;
    Fn fn = std::move(*fn_);
    fn_.reset();
    fn();
  }
  std::optional<Fn> fn_;
};

// Runs `job` on the pool, drops it there, and resumes the awaiting coroutine
// on its own executor, rethrowing what the job threw. One compiled body
// serves every caller: each call site compiles only the small wrapper below,
// not Asio's initiation and completion machinery once per callable type.
asio::awaitable<void> run_blocking_job(BlockingPool& pool, BlockingJob job);

}  // namespace detail

template <typename Fn>
void BlockingPool::post_or_run_here(Fn fn) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      asio::post(pool_, detail::RunOnce<Fn>(std::move(fn)));
      return;
    }
  }
  fn();
}

// Runs a blocking callable on the pool and resumes the awaiting coroutine on
// its own executor with the result. Callers report failures as values; an
// exception from `fn` is rethrown in the coroutine, as Asio does for
// exception_ptr completions. Once started, the callable runs to its end: the
// wait is not cancellable. What the callable holds (often a handle on the
// engine that owns this pool) is dropped on the pool before the result is
// handed over: kept until the job ends, it would keep the pool from being
// joined when its owner, already answered, lets go of it.
template <typename Fn>
  requires std::is_void_v<std::invoke_result_t<Fn&>>
asio::awaitable<void> run_blocking(BlockingPool& pool, Fn fn) {
  // Named, not a temporary of the co_await expression: g++ 12 can destroy
  // such temporaries twice.
  detail::BlockingJob job(std::move(fn));
  co_await detail::run_blocking_job(pool, std::move(job));
}

template <typename Fn>
  requires(!std::is_void_v<std::invoke_result_t<Fn&>>)
asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(BlockingPool& pool, Fn fn) {
  // Shared with the job: the awaiting frame may be destroyed while the pool
  // still runs it.
  auto result = std::make_shared<std::optional<std::invoke_result_t<Fn&>>>();
  detail::BlockingJob job([result, fn = std::move(fn)]() mutable { result->emplace(fn()); });
  co_await detail::run_blocking_job(pool, std::move(job));
  auto value = std::move(**result);
  co_return value;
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
