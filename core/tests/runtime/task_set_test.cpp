#include "qor/runtime/task_set.hpp"

#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/runtime.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qor {
namespace {

using test::drain;
using test::spawn;

// A task that waits on `notify` and counts how it ended.
asio::awaitable<void> wait_for(Notify& notify, std::atomic<int>& woken, std::atomic<int>& aborted) {
  try {
    co_await notify.notified();
    ++woken;
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) ++aborted;
    throw;
  }
}

TEST(TaskSet, FinishedTasksLeaveTheSet) {
  asio::io_context ctx;
  TaskSet set(ctx.get_executor());
  int ran = 0;
  for (int i = 0; i < 2; ++i) set.spawn([](int& r) -> asio::awaitable<void> {
    ++r;
    co_return;
  }(ran));
  EXPECT_EQ(set.size(), 2u);
  drain(ctx);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(set.size(), 0u);

  bool joined = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await set.join();
    joined = true;
  });
  drain(ctx);
  EXPECT_TRUE(joined);
}

TEST(TaskSet, CancelAllEndsTheTasksAndReleasesJoin) {
  asio::io_context ctx;
  Notify notify;
  std::atomic<int> woken{0}, aborted{0};
  TaskSet set(ctx.get_executor());
  for (int i = 0; i < 3; ++i) set.spawn(wait_for(notify, woken, aborted));
  bool joined = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await set.join();
    joined = true;
  });
  drain(ctx);
  EXPECT_FALSE(joined);

  // One finishes normally; the set must then still wait for the other two.
  notify.notify_one();
  drain(ctx);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_FALSE(joined);

  set.cancel_all();
  drain(ctx);
  EXPECT_EQ(aborted, 2);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(joined);
}

TEST(TaskSet, DestroyedSetCancelsWhatItStillRuns) {
  asio::io_context ctx;
  Notify notify;
  std::atomic<int> woken{0}, aborted{0};
  auto set = std::make_unique<TaskSet>(ctx.get_executor());
  set->spawn(wait_for(notify, woken, aborted));
  drain(ctx);
  set.reset();
  drain(ctx);
  EXPECT_EQ(aborted, 1);
}

TEST(TaskSet, ExceptionOtherThanCancellationEscapes) {
  asio::io_context ctx;
  TaskSet set(ctx.get_executor());
  set.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("bug");
    co_return;
  }());
  ctx.restart();
  EXPECT_THROW(ctx.poll(), std::runtime_error);
  EXPECT_EQ(set.size(), 0u);
}

// Tasks spawned from several threads, cancelled from another while they are
// busy on the multi-threaded runtime.
TEST(TaskSet, CancelAllFromAnotherThreadStopsBusyTasks) {
  constexpr int spawners = 4, per_spawner = 50;
  Runtime rt(4);
  rt.start();
  TaskSet set(rt.executor());
  std::atomic<int> started{0}, aborted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < spawners; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < per_spawner; ++i) {
        set.spawn([](std::atomic<int>& s, std::atomic<int>& a) -> asio::awaitable<void> {
          ++s;
          try {
            for (;;) co_await test::yield();
          } catch (const std::system_error& e) {
            if (e.code() == asio::error::operation_aborted) ++a;
            throw;
          }
        }(started, aborted));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::thread canceller([&] { set.cancel_all(); });
  canceller.join();
  rt.spawn(set.join(), asio::use_future).get();
  EXPECT_EQ(set.size(), 0u);
  // Each task had begun (its start was queued on its strand before the
  // cancellation) and ended through the cancellation.
  EXPECT_EQ(started.load(), spawners * per_spawner);
  EXPECT_EQ(aborted.load(), spawners * per_spawner);
}

}  // namespace
}  // namespace qor
