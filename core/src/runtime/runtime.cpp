#include "qor/runtime/runtime.hpp"

#include <sched.h>

#include <algorithm>

#include "qor/base/thread_role.hpp"

namespace qor {

namespace {

// The processors this thread may run on (a CPU set or container may allow
// fewer than the machine has): more threads than that only wake each other.
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

// Ties a runtime's context to the runtime, so that whoever holds one of its
// executors finds its owner loops.
class OwnerLoopsKey final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  OwnerLoopsKey(asio::execution_context& context, Runtime* runtime) : service(context), runtime(runtime) {}
  // What use_service needs to compile; only looked up where has_service holds.
  explicit OwnerLoopsKey(asio::execution_context& context) : service(context), runtime(nullptr) {}
  void shutdown() override {}
  Runtime* const runtime;
};

}  // namespace

namespace detail {

void OwnerLoop::start() {
  if (thread_.joinable()) {
    if (!context_.stopped()) return;
    thread_.join();
  }
  context_.restart();
  work_.emplace(context_.get_executor());
  thread_ = std::thread([this] {
    mark_runtime_thread();
    context_.run();
  });
}

void OwnerLoop::join() {
  work_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace detail

asio::any_io_executor Runtime::next_owner_loop() noexcept {
  const std::size_t i = next_loop_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  return loops_[i]->context().get_executor();
}

asio::any_io_executor owner_loop_for(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<OwnerLoopsKey>(context)) return executor;
  Runtime* runtime = asio::use_service<OwnerLoopsKey>(context).runtime;
  return runtime != nullptr ? runtime->next_owner_loop() : executor;
}

std::size_t Runtime::default_thread_count() { return std::clamp<std::size_t>(usable_processors(), 1, 4); }

Runtime::Runtime(std::size_t threads)
    : thread_count_(std::max<std::size_t>(threads, 1)), context_(static_cast<int>(thread_count_)) {
  loops_.reserve(thread_count_);
  for (std::size_t i = 0; i < thread_count_; ++i) loops_.push_back(std::make_unique<detail::OwnerLoop>());
  asio::make_service<OwnerLoopsKey>(context_, this);
}

Runtime::~Runtime() {
  stop();
  join();
  for (auto& loop : loops_) loop->discard();
}

void Runtime::start() {
  std::lock_guard lock(mutex_);
  if (!threads_.empty()) return;
  context_.restart();
  work_.emplace(context_.get_executor());
  threads_.reserve(thread_count_);
  // An exception escaping a handler leaves run() and ends the thread, which
  // terminates the program; see spawn.
  for (std::size_t i = 0; i < thread_count_; ++i) {
    threads_.emplace_back([this] {
      mark_runtime_thread();
      context_.run();
    });
  }
  for (auto& loop : loops_) loop->start();
}

void Runtime::stop() {
  std::lock_guard lock(mutex_);
  work_.reset();
  context_.stop();
  for (auto& loop : loops_) loop->stop();
}

void Runtime::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    work_.reset();
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  // The loops' work that the pool waits for holds work on the pool's
  // context too, so by now the loops have only what no one waits for.
  std::lock_guard lock(mutex_);
  for (auto& loop : loops_) loop->join();
}

std::size_t BlockingPool::default_thread_count() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

BlockingPool::BlockingPool(std::size_t threads) : pool_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::stop() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pool_.stop();
  }
  // A stopped pool's threads return after their current job but leave the
  // rest queued until the pool is destroyed; a queued job's coroutine often
  // holds the pool's owner, which would then never be destroyed.
  std::lock_guard joining(joining_);
  pool_.join();
  pool_.discard();
}

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::lock_guard joining(joining_);
  pool_.join();
}

}  // namespace qor

namespace qor::detail {

asio::awaitable<void> run_blocking_job(BlockingPool& pool, BlockingJob job) {
  auto initiate = [&pool](auto handler, BlockingJob job) {
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    // A refused job is dropped with its handler: the awaiting coroutine is
    // then destroyed on its own executor, as it would be with a pool that
    // dropped queued work, and lets go of what it holds.
    (void)pool.post([handler = std::move(handler), job = std::move(job), work = std::move(work)]() mutable {
      std::exception_ptr error;
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      job.reset();
      asio::post(work, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(initiate, asio::use_awaitable,
                                                                                       std::move(job));
}

}  // namespace qor::detail
