#include "qor/runtime/semaphore.hpp"

#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;

// A task that acquires `count` permits and keeps them in `held` (so the test
// decides when they go back); `failure` records a refusal.
struct Acquirer {
  std::optional<SemaphorePermit> held;
  std::optional<SemaphoreError> failure;
  bool done = false;
};

void spawn_acquire(asio::io_context& ctx, Semaphore& sem, std::size_t count, Acquirer& out) {
  spawn(ctx, [&sem, count, &out]() -> asio::awaitable<void> {
    auto result = co_await sem.acquire(count);
    out.done = true;
    if (result)
      out.held.emplace(std::move(*result));
    else
      out.failure = result.error();
  });
}

TEST(Semaphore, PermitsGoBackWhenDropped) {
  Semaphore sem(3);
  {
    auto two = sem.try_acquire(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->count(), 2u);
    EXPECT_EQ(sem.available_permits(), 1u);
    EXPECT_EQ(sem.try_acquire(2).error(), SemaphoreError::no_permits);
    SemaphorePermit moved = std::move(*two);
    EXPECT_EQ(sem.available_permits(), 1u);
  }
  EXPECT_EQ(sem.available_permits(), 3u);
}

TEST(Semaphore, WaitersAreServedFirstComeFirstServed) {
  asio::io_context ctx;
  Semaphore sem(0);
  Acquirer big, small;
  spawn_acquire(ctx, sem, 2, big);
  drain(ctx);
  spawn_acquire(ctx, sem, 1, small);
  drain(ctx);

  // One permit would fit the later, smaller request, but the head comes first.
  sem.add_permits(1);
  drain(ctx);
  EXPECT_FALSE(big.done);
  EXPECT_FALSE(small.done);
  EXPECT_EQ(sem.try_acquire(1).error(), SemaphoreError::no_permits);

  sem.add_permits(1);
  drain(ctx);
  EXPECT_TRUE(big.held);
  EXPECT_FALSE(small.done);

  big.held.reset();
  drain(ctx);
  EXPECT_TRUE(small.held);
  EXPECT_EQ(sem.available_permits(), 1u);
}

// A cancelled waiter takes no permit, and cancelling the head lets the next
// waiter through if it fits.
TEST(Semaphore, CancelledWaiterLeaksNothingAndUnblocksTheNext) {
  asio::io_context ctx;
  ManualClock clock;
  Semaphore sem(1);
  bool timed_out = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    auto result = co_await with_timeout(clock, 5s, sem.acquire(2));
    timed_out = !result.has_value();
  });
  drain(ctx);
  Acquirer behind;
  spawn_acquire(ctx, sem, 1, behind);
  drain(ctx);
  EXPECT_FALSE(behind.done);

  clock.advance(5s);
  drain(ctx);
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(behind.held);
  behind.held.reset();
  EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(Semaphore, CloseFailsWaitersAndLaterRequests) {
  asio::io_context ctx;
  Semaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  Acquirer waiting;
  spawn_acquire(ctx, sem, 1, waiting);
  drain(ctx);
  sem.close();
  drain(ctx);
  EXPECT_EQ(waiting.failure, SemaphoreError::closed);
  EXPECT_TRUE(sem.is_closed());
  EXPECT_EQ(sem.try_acquire().error(), SemaphoreError::closed);
  Acquirer late;
  spawn_acquire(ctx, sem, 1, late);
  drain(ctx);
  EXPECT_EQ(late.failure, SemaphoreError::closed);
  held->release();  // still goes back after close
  EXPECT_EQ(sem.available_permits(), 1u);
}

// A permit keeps the semaphore's state alive: dropping it after the
// semaphore is gone touches no freed memory (the sanitizers watch this).
TEST(Semaphore, PermitMayOutliveTheSemaphore) {
  auto sem = std::make_unique<Semaphore>(2);
  auto held = sem->try_acquire(2);
  ASSERT_TRUE(held);
  sem.reset();
  EXPECT_EQ(held->count(), 2u);
  held->release();
  EXPECT_EQ(held->count(), 0u);
}

// A permit granted to a waiter whose completion never runs (its io_context
// goes away first) is destroyed with the completion and so given back.
TEST(Semaphore, PermitInAnUndeliveredCompletionIsGivenBack) {
  Semaphore sem(0);
  auto ctx = std::make_unique<asio::io_context>();
  Acquirer never;
  spawn_acquire(*ctx, sem, 1, never);
  drain(*ctx);
  sem.add_permits(1);  // granted: the completion is posted but never run
  EXPECT_EQ(sem.available_permits(), 0u);
  ctx.reset();
  EXPECT_FALSE(never.done);
  EXPECT_EQ(sem.available_permits(), 1u);
}

// Many tasks on the multi-threaded runtime: never more holders than permits,
// and every permit is back at the end.
TEST(Semaphore, BoundsConcurrencyOnTheRuntime) {
  constexpr int tasks = 16, rounds = 200;
  Runtime rt(4);
  rt.start();
  Semaphore sem(3);
  std::atomic<int> holders{0}, most{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < tasks; ++t) {
    done.push_back(rt.spawn(test::invoke([&]() -> asio::awaitable<void> {
                              for (int i = 0; i < rounds; ++i) {
                                auto permit = co_await sem.acquire();
                                const int now = ++holders;
                                int seen = most.load();
                                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                }
                                co_await test::yield();
                                --holders;
                              }
                            }),
                            asio::use_future));
  }
  for (auto& d : done) d.get();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(sem.available_permits(), 3u);
}

// Acquisitions cancelled from another thread at arbitrary moments, racing
// grants and releases: whatever the interleaving, no permit is lost or made.
TEST(Semaphore, CancellationRacesLeakNoPermits) {
  constexpr int tasks = 8, rounds = 300;
  Runtime rt(4);
  rt.start();
  Semaphore sem(2);
  std::atomic<int> granted{0}, cancelled{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < tasks; ++t) {
    done.push_back(rt.spawn(test::invoke([&]() -> asio::awaitable<void> {
                              for (int i = 0; i < rounds; ++i) {
                                CancellationToken token;
                                asio::post(rt.executor(), [token] { token.cancel(); });
                                auto result = co_await with_cancellation(token, sem.acquire());
                                if (!result) {
                                  ++cancelled;
                                  continue;
                                }
                                EXPECT_TRUE(result->has_value());
                                ++granted;
                                co_await test::yield();
                              }
                            }),
                            asio::use_future));
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(granted + cancelled, tasks * rounds);
  EXPECT_EQ(sem.available_permits(), 2u);
}

}  // namespace
}  // namespace qor
