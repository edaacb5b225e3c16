#include "qor/runtime/clock.hpp"

#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;

TEST(ManualClock, FiresDueSleepersInDeadlineOrder) {
  asio::io_context ctx;
  ManualClock clock;
  std::vector<std::string> fired;
  auto sleeper = [&](std::string name, Clock::duration d) {
    spawn(ctx, [&fired, &clock, name, d]() -> asio::awaitable<void> {
      co_await clock.sleep_for(d);
      fired.push_back(name);
    });
  };
  sleeper("30", 30ms);
  sleeper("10a", 10ms);
  sleeper("20", 20ms);
  sleeper("10b", 10ms);
  drain(ctx);
  EXPECT_EQ(clock.sleeper_count(), 4u);

  clock.advance(9ms);
  drain(ctx);
  EXPECT_TRUE(fired.empty());

  clock.advance(16ms);  // now 25ms
  drain(ctx);
  EXPECT_EQ(fired, (std::vector<std::string>{"10a", "10b", "20"}));
  EXPECT_EQ(clock.sleeper_count(), 1u);

  clock.advance(5ms);
  drain(ctx);
  EXPECT_EQ(fired.back(), "30");
}

TEST(ManualClock, DeadlineAlreadyPassedFiresAtOnce) {
  asio::io_context ctx;
  ManualClock clock;
  clock.advance(1s);
  bool fired = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await clock.sleep_until(clock.now() - 1ms);
    fired = true;
  });
  drain(ctx);
  EXPECT_TRUE(fired);
}

TEST(ManualClock, AdvanceMovesEveryClockAndSuspendOnlyWallAndBoot) {
  ManualClock clock;
  const auto mono = clock.now();
  const auto wall = clock.system_now();
  const auto boot = clock.boot_now();
  EXPECT_EQ(wall, ManualClock::default_system_start);

  clock.advance(2s);
  EXPECT_EQ(clock.now() - mono, 2s);
  EXPECT_EQ(clock.system_now() - wall, 2s);
  EXPECT_EQ(clock.boot_now() - boot, 2s);

  clock.suspend(1h);
  EXPECT_EQ(clock.now() - mono, 2s);
  EXPECT_EQ(clock.system_now() - wall, 1h + 2s);
  EXPECT_EQ(clock.boot_now() - boot, 1h + 2s);
}

// A retry loop with doubling back-off, driven through an hour of simulated
// waiting in no real time; a sleeper woken by one advance that sleeps again
// waits for the next.
TEST(ManualClock, DrivesABackOffLoop) {
  asio::io_context ctx;
  ManualClock clock;
  std::vector<Clock::duration> attempts_at;
  const auto start = clock.now();
  spawn(ctx, [&]() -> asio::awaitable<void> {
    auto delay = Clock::duration(1s);
    for (int attempt = 0; attempt < 4; ++attempt) {
      attempts_at.push_back(clock.now() - start);
      co_await clock.sleep_for(delay);
      delay *= 2;
    }
  });
  drain(ctx);
  for (auto step : {1s, 2s, 4s}) {
    clock.advance(step);
    drain(ctx);
  }
  EXPECT_EQ(attempts_at, (std::vector<Clock::duration>{0s, 1s, 3s, 7s}));
  EXPECT_EQ(clock.sleeper_count(), 1u);
  clock.advance(1h);
  drain(ctx);
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(ManualClock, DestroyedClockAbortsItsSleepers) {
  asio::io_context ctx;
  auto clock = std::make_unique<ManualClock>();
  std::error_code seen;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    try {
      co_await clock->sleep_for(1s);
    } catch (const std::system_error& e) {
      seen = e.code();
    }
  });
  drain(ctx);
  clock.reset();
  drain(ctx);
  EXPECT_EQ(seen, asio::error::operation_aborted);
}

TEST(WithTimeout, ValueBeforeTheDeadlineWins) {
  asio::io_context ctx;
  ManualClock clock;
  auto [tx, rx] = OneShot<int>::channel();
  std::optional<tl::expected<OneShot<int>::Result, TimedOut>> got;
  spawn(ctx, [&]() -> asio::awaitable<void> { got.emplace(co_await with_timeout(clock, 10s, rx.recv())); });
  drain(ctx);
  clock.advance(9s);
  tx.send(4);
  drain(ctx);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 4);
  EXPECT_EQ(clock.sleeper_count(), 0u);  // the timer was cancelled, not left behind
}

TEST(WithTimeout, DeadlineCancelsTheOperation) {
  asio::io_context ctx;
  ManualClock clock;
  std::optional<tl::expected<void, TimedOut>> got;
  spawn(ctx, [&]() -> asio::awaitable<void> { got.emplace(co_await with_timeout(clock, 10s, clock.sleep_for(1h))); });
  drain(ctx);
  EXPECT_EQ(clock.sleeper_count(), 2u);
  clock.advance(10s);
  drain(ctx);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

// The error-code form of a sleep, which time limits use: clear at the
// deadline, operation_aborted when cancelled, on both clocks, and no throw.
TEST(Clock, WaitUntilGivesTheOutcomeAsAValue) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual clock" : "system clock");
    asio::io_context ctx;
    ManualClock manual_clock;
    SystemClock system_clock;
    Clock& clock = manual ? static_cast<Clock&>(manual_clock) : system_clock;
    std::optional<std::error_code> fired;
    std::optional<std::error_code> cancelled;
    asio::cancellation_signal cancel;
    spawn(ctx, [&]() -> asio::awaitable<void> {
      fired = std::get<0>(co_await clock.wait_until(clock.now() + 1ms));
    });
    spawn(ctx, [&]() -> asio::awaitable<void> {
      cancelled = std::get<0>(co_await asio::co_spawn(
          co_await asio::this_coro::executor, clock.wait_until(clock.now() + 1h),
          asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable)));
    });
    drain(ctx);
    cancel.emit(asio::cancellation_type::terminal);
    manual_clock.advance(1ms);
    ctx.restart();
    ctx.run();
    ASSERT_TRUE(fired && cancelled);
    EXPECT_FALSE(*fired);
    EXPECT_EQ(*cancelled, asio::error::operation_aborted);
  }
}

// When the caller itself is cancelled, both sides of a limited wait are: the
// wait then ends with operation_aborted, never as if the limit had been
// reached, whichever clock or token sets the limit.
TEST(WithTimeout, CallersCancellationIsNotTheLimit) {
  ManualClock manual_clock;
  SystemClock system_clock;
  CancellationToken token;
  struct Case {
    const char* name;
    std::function<asio::awaitable<bool>(Notify&)> wait;  // true when the limit was reported
  };
  const Case cases[] = {
      {"time limit on the manual clock",
       [&](Notify& never) -> asio::awaitable<bool> {
         co_return !(co_await with_timeout(manual_clock, 1h, never.notified())).has_value();
       }},
      {"time limit on the system clock",
       [&](Notify& never) -> asio::awaitable<bool> {
         co_return !(co_await with_timeout(system_clock, 1h, never.notified())).has_value();
       }},
      {"cancellation token",
       [&](Notify& never) -> asio::awaitable<bool> {
         co_return !(co_await with_cancellation(token, never.notified())).has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    Notify never;
    asio::cancellation_signal cancel;
    std::optional<std::error_code> ended;
    asio::co_spawn(ctx, c.wait(never), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, bool limited) {
                     try {
                       if (error) std::rethrow_exception(error);
                       ADD_FAILURE() << (limited ? "reported as the limit" : "reported a value");
                       ended = std::error_code();
                     } catch (const std::system_error& e) {
                       ended = e.code();
                     }
                   }));
    drain(ctx);
    cancel.emit(asio::cancellation_type::terminal);
    ctx.restart();
    ctx.run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, asio::error::operation_aborted);
  }
  EXPECT_EQ(manual_clock.sleeper_count(), 0u);
}

// The same on the real clock, with real timers: no assertion on how long
// anything took, only on the outcome.
TEST(WithTimeout, WorksOnTheSystemClock) {
  asio::io_context ctx;
  SystemClock clock;
  Notify never;
  Notify ready;
  ready.notify_one();
  auto timed_out = test::run_sync(ctx, [&]() -> asio::awaitable<bool> {
    co_return !(co_await with_timeout(clock, 1ms, never.notified())).has_value();
  });
  EXPECT_TRUE(timed_out);
  auto in_time = test::run_sync(ctx, [&]() -> asio::awaitable<bool> {
    co_return (co_await with_timeout(clock, 1h, ready.notified())).has_value();
  });
  EXPECT_TRUE(in_time);
}

TEST(SystemClock, BootClockNeverGoesBackwards) {
  SystemClock clock;
  auto previous = clock.boot_now();
  for (int i = 0; i < 1000; ++i) {
    auto now = clock.boot_now();
    ASSERT_GE(now, previous);
    previous = now;
  }
  EXPECT_GT(previous.time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace qor
