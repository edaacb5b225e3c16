#include "qor/runtime/runtime.hpp"

#include "qor/runtime/notify.hpp"
#include "qor/runtime/owner_loop.hpp"
#include "test_support.hpp"

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

TEST(Runtime, DefaultSizeIsAtMostFourThreads) {
  const auto n = Runtime::default_thread_count();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 4u);
  EXPECT_LE(n, std::max<std::size_t>(std::thread::hardware_concurrency(), 1));
}

// A process allowed fewer processors than the machine has (a CPU set, a
// container) gets no more threads than it may run at once.
TEST(Runtime, DefaultSizeFollowsTheProcessorsThisProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
    if (count > cpus.size()) continue;
    std::size_t seen = 0;
    // A thread of its own, so the test's own affinity is left as it was.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
      ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
      seen = Runtime::default_thread_count();
    }).join();
    EXPECT_EQ(seen, std::min<std::size_t>(count, 4)) << count << " processors";
  }
}

// Three tasks that each hold their thread until all three have arrived can
// only finish if the runtime really runs three threads.
TEST(Runtime, RunsTasksOnAllItsThreads) {
  Runtime rt(3);
  rt.start();
  std::latch all_in(3);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) {
    done.push_back(rt.spawn(test::invoke([&]() -> asio::awaitable<void> {
                              {
                                std::lock_guard lock(mutex);
                                ids.insert(std::this_thread::get_id());
                              }
                              all_in.arrive_and_wait();
                              co_return;
                            }),
                            asio::use_future));
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, JoinFinishesQueuedWorkFirst) {
  Runtime rt(2);
  rt.start();
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) rt.spawn(test::invoke([&]() -> asio::awaitable<void> {
    co_await test::yield();
    ++ran;
  }));
  rt.join();
  EXPECT_EQ(ran.load(), 100);
}

// stop() does not wait for tasks that wait forever; the runtime can start
// again afterwards.
TEST(Runtime, StopLeavesWaitingTasksAndCanRestart) {
  Runtime rt(2);
  rt.start();
  auto notify = std::make_unique<Notify>();
  std::atomic<bool> aborted{false};
  // The task must be waiting when the runtime stops: one that had not run
  // yet would start after the restart and could begin its wait only after
  // the Notify below is gone, with nobody left to end it.
  std::promise<void> waiting;
  rt.spawn(test::invoke([&]() -> asio::awaitable<void> {
    try {
      waiting.set_value();  // the wait below begins in this same step
      co_await notify->notified();
    } catch (const std::system_error&) {
      aborted = true;
    }
  }));
  waiting.get_future().wait();
  rt.stop();
  rt.join();

  rt.start();
  auto answer = rt.spawn(test::invoke([]() -> asio::awaitable<int> { co_return 42; }), asio::use_future);
  EXPECT_EQ(answer.get(), 42);
  notify.reset();  // the waiting task is still there and ends now
  rt.join();
  EXPECT_TRUE(aborted);
}

// The thread that runs a handler posted to `executor`.
std::thread::id thread_of(const asio::any_io_executor& executor) {
  std::promise<std::thread::id> id;
  asio::post(executor, [&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

// Connections are driven on loops beside the pool, one thread each, handed
// out in turn; an io_context that is no runtime's keeps its own work.
TEST(Runtime, HandsOutItsOwnerLoopsInTurn) {
  Runtime rt(2);
  rt.start();
  ASSERT_EQ(rt.owner_loop_count(), 2u);
  std::set<std::thread::id> pool;
  for (int i = 0; i < 20; ++i) pool.insert(thread_of(rt.executor()));
  const auto first = owner_loop_for(rt.executor());
  const auto second = owner_loop_for(asio::make_strand(rt.executor()));
  const auto third = owner_loop_for(rt.executor());
  const auto a = thread_of(first);
  const auto b = thread_of(second);
  EXPECT_NE(a, b);
  EXPECT_EQ(thread_of(third), a);
  EXPECT_EQ(thread_of(first), a) << "a loop is one thread";
  EXPECT_EQ(pool.count(a) + pool.count(b), 0u) << "the loops are not the pool's threads";

  asio::io_context own;
  EXPECT_TRUE(owner_loop_for(own.get_executor()) == asio::any_io_executor(own.get_executor()));
}

// Work on a loop that holds work on the runtime's context (as a connection
// does for as long as it lives) keeps join waiting until it is done.
TEST(Runtime, JoinWaitsForLoopWorkThatCountsAsTheRuntimes) {
  Runtime rt(1);
  rt.start();
  std::atomic<bool> done{false};
  auto loop = owner_loop_for(rt.executor());
  auto timer = std::make_shared<asio::steady_timer>(loop, std::chrono::milliseconds(50));
  auto held = asio::prefer(rt.executor(), asio::execution::outstanding_work.tracked);
  timer->async_wait([timer, held = std::move(held), &done](std::error_code) { done = true; });
  rt.join();
  EXPECT_TRUE(done);
}

// A stopped runtime drops what its loops still had queued before its own
// context goes, so handlers that hold work on that context release it while
// it still exists (AddressSanitizer reports the use after free otherwise).
TEST(Runtime, DestroyedAfterStopDropsLoopWorkThatHoldsTheRuntimesWork) {
  std::atomic<int> dropped{0};
  {
    Runtime rt(1);
    rt.start();
    auto loop = owner_loop_for(rt.executor());
    auto timer = std::make_shared<asio::steady_timer>(loop, std::chrono::hours(1));
    struct Count {
      explicit Count(std::atomic<int>& n) : n(n) {}
      ~Count() { ++n; }
      std::atomic<int>& n;
    };
    auto count = std::make_shared<Count>(dropped);
    auto held = asio::prefer(rt.executor(), asio::execution::outstanding_work.tracked);
    std::promise<void> armed;
    asio::post(loop, [&, timer, held = std::move(held), count]() mutable {
      timer->async_wait([timer, held = std::move(held), count](std::error_code) {});
      armed.set_value();
    });
    armed.get_future().wait();
    count.reset();
    rt.stop();
  }
  EXPECT_EQ(dropped.load(), 1);
}

TEST(BlockingPool, RunsOnThePoolAndResumesOnTheRuntime) {
  Runtime rt(2);
  rt.start();
  BlockingPool pool(2);
  struct Seen {
    bool fn_on_pool = false, fn_on_runtime = true, resumed_on_runtime = false;
    int value = 0;
  };
  auto seen = rt.spawn(test::invoke([&]() -> asio::awaitable<Seen> {
                         Seen s;
                         s.value = co_await run_blocking(pool, [&] {
                           s.fn_on_pool = pool.running_in_this_thread();
                           s.fn_on_runtime = rt.running_in_this_thread();
                           return 7;
                         });
                         s.resumed_on_runtime = rt.running_in_this_thread();
                         co_return s;
                       }),
                       asio::use_future)
                  .get();
  EXPECT_TRUE(seen.fn_on_pool);
  EXPECT_FALSE(seen.fn_on_runtime);
  EXPECT_TRUE(seen.resumed_on_runtime);
  EXPECT_EQ(seen.value, 7);
}

// Results need not be default-constructible or copyable; void works too.
TEST(BlockingPool, CarriesAnyResultType) {
  asio::io_context ctx;
  BlockingPool pool(1);
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  bool ran = false;
  auto got = test::run_sync(ctx, [&]() -> asio::awaitable<int> {
    auto owned = co_await run_blocking(pool, [] { return std::make_unique<int>(3); });
    auto plain = co_await run_blocking(pool, [] { return NoDefault(4); });
    co_await run_blocking(pool, [&] { ran = true; });
    co_return *owned + plain.value;
  });
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(ran);
}

// A job handed to a pool after its join never runs, and its awaiting
// coroutine is dropped with what it holds, here the pool itself: queued
// where no thread would take it, each would keep the other alive.
TEST(BlockingPool, WorkHandedOverAfterJoinIsDroppedWithItsAwaiter) {
  std::weak_ptr<BlockingPool> weak;
  std::atomic<bool> ran{false};
  std::atomic<bool> resumed{false};
  Runtime rt(1);
  rt.start();
  {
    auto pool = std::make_shared<BlockingPool>(1);
    weak = pool;
    pool->join();
    auto task = [](std::shared_ptr<BlockingPool> pool, std::atomic<bool>& ran,
                   std::atomic<bool>& resumed) -> asio::awaitable<void> {
      co_await run_blocking(*pool, [&ran] { ran = true; });
      resumed = true;
    };
    asio::co_spawn(rt.executor(), task(std::move(pool), ran, resumed), asio::detached);
  }
  // Nothing else holds the pool: it goes once the coroutine is destroyed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!weak.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(weak.expired()) << "the refused job's coroutine still holds the pool";
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(resumed.load());
  rt.stop();
}

// Work still queued when the pool stops goes the same way: left in the
// queue until the pool is destroyed, it would keep what its coroutine holds
// alive, here the pool itself, and neither would ever go. The job already
// running finishes first.
TEST(BlockingPool, WorkQueuedWhenItStopsIsDroppedWithItsAwaiter) {
  auto pool = std::make_shared<BlockingPool>(1);
  BlockingPool* const raw = pool.get();
  const std::weak_ptr<BlockingPool> weak = pool;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> running_done{false};
  ASSERT_TRUE(pool->post([&started, done = release.get_future(), &running_done]() mutable {
    started.set_value();
    done.wait();
    running_done = true;
  }));
  started.get_future().wait();

  std::atomic<bool> ran{false};
  std::atomic<bool> resumed{false};
  asio::io_context awaiting;
  auto task = [](std::shared_ptr<BlockingPool> pool, std::atomic<bool>& ran,
                 std::atomic<bool>& resumed) -> asio::awaitable<void> {
    co_await run_blocking(*pool, [&ran] { ran = true; });
    resumed = true;
  };
  asio::co_spawn(awaiting, task(std::move(pool), ran, resumed), asio::detached);
  awaiting.poll();  // the job is queued behind the running one

  std::thread stopper([raw] { raw->stop(); });
  // Closed once it refuses work; only then may the running job end.
  while (raw->post([] {})) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_TRUE(running_done.load());
  // The dropped coroutine unwinds on its own executor and lets go of the pool.
  awaiting.poll();
  EXPECT_TRUE(weak.expired()) << "the queued job's coroutine still holds the pool";
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(resumed.load());
}

// Work that must not be lost runs once whatever the pool does with it:
// on the pool while it takes work, on the poster's thread once it refuses,
// and on the stopping thread when stop() drops it still queued.
TEST(BlockingPool, WorkThatMustRunRunsOnceWhenThePoolRefusesOrDropsIt) {
  enum class When { running, after_stop, queued_at_stop };
  enum class Where { pool, poster, stopper };
  struct Case {
    const char* name;
    When when;
    Where where;
  };
  const Case cases[] = {
      {"posted while the pool runs", When::running, Where::pool},
      {"posted after stop", When::after_stop, Where::poster},
      {"queued when stop drops it", When::queued_at_stop, Where::stopper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockingPool pool(1);
    std::atomic<int> runs{0};
    std::mutex seen_mutex;
    std::thread::id ran_on;
    auto work = [&] {
      std::lock_guard lock(seen_mutex);
      ran_on = std::this_thread::get_id();
      ++runs;
    };
    std::thread::id expected = std::this_thread::get_id();
    if (c.when == When::running) {
      pool.post_or_run_here(work);
      pool.join();
    } else if (c.when == When::after_stop) {
      pool.stop();
      pool.post_or_run_here(work);
    } else {
      // The one thread is held by a job until the stop has closed the pool,
      // so the work is still queued when the stop drops it.
      std::promise<void> started;
      std::promise<void> release;
      ASSERT_TRUE(pool.post([&started, done = release.get_future()]() mutable {
        started.set_value();
        done.wait();
      }));
      started.get_future().wait();
      pool.post_or_run_here(work);
      std::thread stopper([&pool] { pool.stop(); });
      expected = stopper.get_id();
      while (pool.post([] {})) std::this_thread::yield();
      release.set_value();
      stopper.join();
    }
    EXPECT_EQ(runs.load(), 1);
    std::lock_guard lock(seen_mutex);
    if (c.where == Where::pool) {
      EXPECT_NE(ran_on, std::this_thread::get_id());
    } else {
      EXPECT_EQ(ran_on, expected);
    }
  }
}

TEST(BlockingPool, ExceptionFromTheCallableReachesTheAwaiter) {
  asio::io_context ctx;
  BlockingPool pool(1);
  auto message = test::run_sync(ctx, [&]() -> asio::awaitable<std::string> {
    try {
      co_await run_blocking(pool, []() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "";
  });
  EXPECT_EQ(message, "disk gone");
}

}  // namespace
}  // namespace qor
