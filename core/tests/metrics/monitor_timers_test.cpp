// The monitor's time limits on a hand-driven clock: a sleep ends at its
// interval or on the wake signal, and a timer left over from an earlier sleep
// does not end a later one; the monitor's own cancellation ends a sleep; a
// limited operation is expired at its own deadline, not at one of an earlier
// operation.

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "qor/metrics/monitor_timers.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/notify.hpp"
#include "runtime/test_support.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

class MonitorTimersTest : public ::testing::Test {
 protected:
  // Moves the clock on in steps, letting what each step wakes run.
  void advance(Clock::duration by) {
    clock_->advance(by);
    test::drain(ctx_);
  }

  // Starts a sleep of `interval` on the monitor's strand; `ended` is set
  // when it returns.
  void start_sleep(Clock::duration interval, bool& ended) {
    ended = false;
    test::spawn(strand_, [this, interval, &ended]() -> asio::awaitable<void> {
      co_await timers_->sleep(wake_, interval);
      ended = true;
    });
    test::drain(ctx_);
  }

  asio::io_context ctx_;
  asio::strand<asio::io_context::executor_type> strand_ = asio::make_strand(ctx_);
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<MonitorTimers> timers_ = MonitorTimers::create(clock_, strand_);
  Notify wake_;
};

TEST_F(MonitorTimersTest, ASleepEndsAtItsIntervalOrOnTheWakeSignal) {
  bool ended = false;
  start_sleep(2s, ended);
  advance(1900ms);
  EXPECT_FALSE(ended);
  advance(100ms);
  EXPECT_TRUE(ended);

  // Woken half-way: its timer is still set, and must not end the next sleep.
  start_sleep(2s, ended);
  advance(500ms);
  wake_.notify_one();
  test::drain(ctx_);
  EXPECT_TRUE(ended);
  start_sleep(2s, ended);
  advance(1500ms);  // the first timer comes here
  EXPECT_FALSE(ended);
  advance(500ms);
  EXPECT_TRUE(ended);

  // A signal given while the monitor was busy ends the next sleep at once.
  wake_.notify_one();
  start_sleep(2s, ended);
  EXPECT_TRUE(ended);
}

TEST_F(MonitorTimersTest, TheMonitorsCancellationEndsItsSleep) {
  asio::cancellation_signal stop;
  std::optional<std::exception_ptr> outcome;
  asio::co_spawn(strand_, timers_->sleep(wake_, 60s),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr error) { outcome = error; }));
  test::drain(ctx_);
  EXPECT_FALSE(outcome);
  stop.emit(asio::cancellation_type::terminal);
  test::drain(ctx_);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);  // operation_aborted, as any cancelled wait
  // The sleep's timer coming later changes nothing, and a signal is kept
  // for the next sleep rather than taken by the cancelled one.
  advance(60s);
  wake_.notify_one();
  bool ended = false;
  start_sleep(2s, ended);
  EXPECT_TRUE(ended);
}

TEST_F(MonitorTimersTest, AnOperationExpiresAtItsOwnDeadline) {
  std::optional<tl::expected<int, TimedOut>> first;
  test::spawn(strand_, [&]() -> asio::awaitable<void> {
    auto op = [&]() -> asio::awaitable<int> {
      co_await clock_->sleep_for(1s);
      co_return 1;
    };
    // Named first: g++ 12 destroys a temporary inside a co_await twice.
    std::function<void()> expire = [] { ADD_FAILURE() << "expired in time"; };
    auto limited = test::invoke(op);
    first = co_await timers_->limit(20s, std::move(expire), std::move(limited));
  });
  test::drain(ctx_);
  advance(1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);

  // The second starts at 15 s and never answers until it is expired.
  advance(14s);
  Notify gate;
  int expired = 0;
  // An operation that answers only once its expiry opens the gate.
  const auto start_gated = [&](int value, std::optional<tl::expected<int, TimedOut>>& out) {
    test::spawn(strand_, [&, value]() -> asio::awaitable<void> {
      auto op = [&]() -> asio::awaitable<int> {
        co_await gate.notified(asio::use_awaitable);
        co_return value;
      };
      std::function<void()> expire = [&] {
        ++expired;
        gate.notify_one();
      };
      auto limited = test::invoke(op);
      out = co_await timers_->limit(20s, std::move(expire), std::move(limited));
    });
    test::drain(ctx_);
  };
  std::optional<tl::expected<int, TimedOut>> second;
  start_gated(2, second);
  advance(5s);  // 20 s: the first operation's deadline
  EXPECT_EQ(expired, 0);
  EXPECT_FALSE(second);
  advance(14s);
  EXPECT_EQ(expired, 0);
  advance(1s);  // 35 s
  EXPECT_EQ(expired, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, tl::unexpected(TimedOut{}));  // whatever the operation gave once expired

  // The watchdog carries on for the next operation.
  std::optional<tl::expected<int, TimedOut>> third;
  start_gated(3, third);
  for (int i = 0; i < 4; ++i) advance(5s);
  EXPECT_EQ(expired, 2);
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third);
}

}  // namespace
}  // namespace qor
