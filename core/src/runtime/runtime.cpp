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

}  // namespace

std::size_t Runtime::default_thread_count() { return std::clamp<std::size_t>(usable_processors(), 1, 4); }

Runtime::Runtime(std::size_t threads)
    : thread_count_(std::max<std::size_t>(threads, 1)), context_(static_cast<int>(thread_count_)) {}

Runtime::~Runtime() {
  stop();
  join();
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
}

void Runtime::stop() {
  std::lock_guard lock(mutex_);
  work_.reset();
  context_.stop();
}

void Runtime::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    work_.reset();
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

std::size_t BlockingPool::default_thread_count() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

BlockingPool::BlockingPool(std::size_t threads) : pool_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() {
  pool_.stop();
  pool_.join();
}

void BlockingPool::stop() { pool_.stop(); }

void BlockingPool::join() { pool_.join(); }

}  // namespace qor

namespace qor::detail {

asio::awaitable<void> run_blocking_job(BlockingPool& pool, BlockingJob job) {
  auto initiate = [&pool](auto handler, BlockingJob job) {
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(pool.executor(), [handler = std::move(handler), job = std::move(job), work = std::move(work)]() mutable {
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
