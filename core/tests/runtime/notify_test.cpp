#include "qor/runtime/notify.hpp"

#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;

// Spawns a coroutine that waits on `notify` and sets `done` when woken.
void spawn_waiter(asio::io_context& ctx, Notify& notify, bool& done) {
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await notify.notified();
    done = true;
  });
}

TEST(Notify, NotifyBeforeWaitIsKeptAsOnePermit) {
  asio::io_context ctx;
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // still one permit
  bool first = false, second = false;
  spawn_waiter(ctx, notify, first);
  spawn_waiter(ctx, notify, second);
  drain(ctx);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  notify.notify_one();
  drain(ctx);
  EXPECT_TRUE(second);
}

TEST(Notify, NotifyOneWakesWaitersInArrivalOrder) {
  asio::io_context ctx;
  Notify notify;
  bool done[3] = {};
  for (bool& d : done) spawn_waiter(ctx, notify, d);
  drain(ctx);
  notify.notify_one();
  drain(ctx);
  EXPECT_TRUE(done[0]);
  EXPECT_FALSE(done[1]);
  EXPECT_FALSE(done[2]);
  notify.notify_one();
  drain(ctx);
  EXPECT_TRUE(done[1]);
  EXPECT_FALSE(done[2]);
  notify.notify_one();
  drain(ctx);
  EXPECT_TRUE(done[2]);
}

TEST(Notify, NotifyWaitersWakesEveryoneAndStoresNoPermit) {
  asio::io_context ctx;
  Notify notify;
  bool done[3] = {};
  for (bool& d : done) spawn_waiter(ctx, notify, d);
  drain(ctx);
  notify.notify_waiters();
  drain(ctx);
  for (bool d : done) EXPECT_TRUE(d);

  bool late = false;
  spawn_waiter(ctx, notify, late);
  drain(ctx);
  EXPECT_FALSE(late);
  notify.notify_one();
  drain(ctx);
  EXPECT_TRUE(late);
}

TEST(Notify, CancelledWaiterLeavesTheQueueAndTakesNoPermit) {
  asio::io_context ctx;
  ManualClock clock;
  Notify notify;
  bool timed_out = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    auto result = co_await with_timeout(clock, 1s, notify.notified());
    timed_out = !result.has_value();
  });
  drain(ctx);
  clock.advance(1s);
  drain(ctx);
  ASSERT_TRUE(timed_out);

  // Had the cancelled waiter stayed queued, this notification would go to it
  // and the next waiter would never wake.
  notify.notify_one();
  bool woken = false;
  spawn_waiter(ctx, notify, woken);
  drain(ctx);
  EXPECT_TRUE(woken);

}

// The deadline and the notification land in the same step: the waiter was
// already handed the notification, so the wait reports it instead of a
// time-out, and the notification is neither lost nor turned into a permit.
TEST(Notify, NotificationRacingATimeOutIsDelivered) {
  asio::io_context ctx;
  ManualClock clock;
  Notify notify;
  std::optional<bool> notified;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    auto result = co_await with_timeout(clock, 1s, notify.notified());
    notified = result.has_value();
  });
  drain(ctx);
  clock.advance(1s);
  notify.notify_one();
  drain(ctx);
  EXPECT_EQ(notified, std::optional<bool>(true));

  bool woken = false;
  spawn_waiter(ctx, notify, woken);
  drain(ctx);
  EXPECT_FALSE(woken);
  notify.notify_one();
  drain(ctx);
  EXPECT_TRUE(woken);
}

TEST(Notify, DestroyingTheNotifyAbortsItsWaiters) {
  asio::io_context ctx;
  auto notify = std::make_unique<Notify>();
  std::error_code seen;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    try {
      co_await notify->notified();
    } catch (const std::system_error& e) {
      seen = e.code();
    }
  });
  drain(ctx);
  notify.reset();
  drain(ctx);
  EXPECT_EQ(seen, asio::error::operation_aborted);
}

// Two tasks hand a turn back and forth on the multi-threaded runtime; a lost
// wake-up anywhere would hang the exchange.
TEST(Notify, PingPongOnTheRuntimeLosesNoWakeUp) {
  constexpr int rounds = 10000;
  Runtime rt(4);
  rt.start();
  Notify ping, pong;
  auto pinger = rt.spawn(
      test::invoke([&]() -> asio::awaitable<int> {
        int n = 0;
        for (; n < rounds; ++n) {
          ping.notify_one();
          co_await pong.notified();
        }
        co_return n;
      }),
      asio::use_future);
  auto ponger = rt.spawn(
      test::invoke([&]() -> asio::awaitable<int> {
        int n = 0;
        for (; n < rounds; ++n) {
          co_await ping.notified();
          pong.notify_one();
        }
        co_return n;
      }),
      asio::use_future);
  EXPECT_EQ(pinger.get(), rounds);
  EXPECT_EQ(ponger.get(), rounds);
}

// A plain thread notifies a task and waits for its answer each round.
TEST(Notify, NotifyFromAForeignThreadReachesTheTask) {
  constexpr int rounds = 5000;
  Runtime rt(2);
  rt.start();
  Notify notify;
  std::binary_semaphore answered(0);
  auto task = rt.spawn(
      test::invoke([&]() -> asio::awaitable<int> {
        int n = 0;
        for (; n < rounds; ++n) {
          co_await notify.notified();
          answered.release();
        }
        co_return n;
      }),
      asio::use_future);
  for (int i = 0; i < rounds; ++i) {
    notify.notify_one();
    answered.acquire();
  }
  EXPECT_EQ(task.get(), rounds);
}

// A thread of another execution context (a second runtime's task, a
// blocking pool's job) wakes a task and then stays busy until the task has
// run: the wake-up must reach the task's own runtime at once, not wait for
// the waking thread to finish its handler.
TEST(Notify, WakeUpFromAnotherContextsThreadDoesNotWaitForIt) {
  Runtime other(1);
  other.start();
  BlockingPool pool(1);
  struct Case {
    const char* name;
    std::function<void(std::function<void()>)> run_there;
  };
  const Case cases[] = {
      {"another runtime's task", [&](std::function<void()> fn) { asio::post(other.executor(), std::move(fn)); }},
      {"a blocking pool's job", [&](std::function<void()> fn) { ASSERT_TRUE(pool.post(std::move(fn))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt(1);
    rt.start();
    Notify notify;
    std::promise<void> waiting;
    std::binary_semaphore woken(0);
    auto task = rt.spawn(test::invoke([&]() -> asio::awaitable<void> {
                           waiting.set_value();
                           co_await notify.notified();
                           woken.release();
                         }),
                         asio::use_future);
    waiting.get_future().wait();
    std::promise<bool> seen;
    c.run_there([&] {
      std::this_thread::sleep_for(20ms);  // the task is parked by now, as a rule
      notify.notify_one();
      seen.set_value(woken.try_acquire_for(30s));
    });
    EXPECT_TRUE(seen.get_future().get()) << "the task ran only once the waking thread was free";
    task.get();
  }
}

}  // namespace
}  // namespace qor
