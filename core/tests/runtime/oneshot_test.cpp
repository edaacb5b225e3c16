#include "qor/runtime/oneshot.hpp"

#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;
using Channel = OneShot<std::unique_ptr<int>>;

void spawn_recv(asio::io_context& ctx, Channel::Receiver& rx, std::optional<Channel::Result>& out) {
  spawn(ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await rx.recv()); });
}

TEST(OneShot, DeliversTheValueWhicheverSideComesFirst) {
  for (bool send_first : {true, false}) {
    SCOPED_TRACE(send_first ? "send first" : "receive first");
    asio::io_context ctx;
    auto [tx, rx] = Channel::channel();
    std::optional<Channel::Result> got;
    if (send_first) {
      EXPECT_TRUE(tx.send(std::make_unique<int>(42)));
    }
    spawn_recv(ctx, rx, got);
    drain(ctx);
    if (!send_first) {
      EXPECT_FALSE(got);
      EXPECT_TRUE(tx.send(std::make_unique<int>(42)));
      drain(ctx);
    }
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(*got->value(), 42);
    // The value is gone after it was taken.
    EXPECT_EQ(rx.try_recv().error(), OneShotError::closed);
  }
}

TEST(OneShot, DroppedSenderClosesTheChannel) {
  for (bool receiver_waiting : {true, false}) {
    SCOPED_TRACE(receiver_waiting ? "receiver waiting" : "receiver late");
    asio::io_context ctx;
    auto [tx, rx] = Channel::channel();
    std::optional<Channel::Result> got;
    if (receiver_waiting) {
      spawn_recv(ctx, rx, got);
      drain(ctx);
    }
    { auto gone = std::move(tx); }
    if (!receiver_waiting) spawn_recv(ctx, rx, got);
    drain(ctx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), OneShotError::closed);
  }
}

TEST(OneShot, SendingToAGoneReceiverFails) {
  auto [tx, rx] = Channel::channel();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(std::make_unique<int>(1)));
}

TEST(OneShot, TryRecvReportsEmptyThenValueThenClosed) {
  auto [tx, rx] = Channel::channel();
  EXPECT_EQ(rx.try_recv().error(), OneShotError::empty);
  tx.send(std::make_unique<int>(5));
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, 5);
  EXPECT_EQ(rx.try_recv().error(), OneShotError::closed);
}

// A receive that timed out leaves nothing behind: the value sent afterwards
// is still there for the next receive.
TEST(OneShot, CancelledReceiveLosesNoValue) {
  asio::io_context ctx;
  ManualClock clock;
  auto [tx, rx] = Channel::channel();
  bool timed_out = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    auto result = co_await with_timeout(clock, 1s, rx.recv());
    timed_out = !result.has_value();
  });
  drain(ctx);
  clock.advance(1s);
  drain(ctx);
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE(tx.send(std::make_unique<int>(9)));
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, 9);
}

// Send and cancellation race from other threads; each value turns up exactly
// once, from the raced receive or from the one after it.
TEST(OneShot, ValueSurvivesRacingCancellation) {
  constexpr int rounds = 1000;
  Runtime rt(4);
  rt.start();
  auto received = rt.spawn(test::invoke([&]() -> asio::awaitable<std::vector<int>> {
                             std::vector<int> values;
                             for (int i = 0; i < rounds; ++i) {
                               auto [tx, rx] = OneShot<int>::channel();
                               CancellationToken token;
                               asio::post(rt.executor(), [token] { token.cancel(); });
                               asio::post(rt.executor(), [tx = std::make_shared<OneShot<int>::Sender>(std::move(tx)), i] {
                                 tx->send(i);
                               });
                               auto raced = co_await with_cancellation(token, rx.recv());
                               auto result = raced ? std::move(*raced) : co_await rx.recv();
                               EXPECT_TRUE(result.has_value());
                               values.push_back(result.value_or(-1));
                             }
                             co_return values;
                           }),
                           asio::use_future);
  auto values = received.get();
  ASSERT_EQ(values.size(), std::size_t{rounds});
  for (int i = 0; i < rounds; ++i) EXPECT_EQ(values[i], i);
}

}  // namespace
}  // namespace qor
