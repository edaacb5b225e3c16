#include "qor/runtime/watch.hpp"

#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;

void spawn_changed(asio::io_context& ctx, Watch<int>::Receiver& rx, std::optional<Watch<int>::ChangeResult>& out) {
  spawn(ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await rx.changed()); });
}

TEST(Watch, ChangedWaitsForANewValue) {
  asio::io_context ctx;
  Watch<int> watch(1);
  auto rx = watch.subscribe();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.get(), 1);

  std::optional<Watch<int>::ChangeResult> change;
  spawn_changed(ctx, rx, change);
  drain(ctx);
  EXPECT_FALSE(change);
  watch.send(2);
  drain(ctx);
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->has_value());
  EXPECT_EQ(rx.get(), 2);

  // The change was consumed: the next wait needs another send.
  change.reset();
  spawn_changed(ctx, rx, change);
  drain(ctx);
  EXPECT_FALSE(change);
  watch.send(3);
  drain(ctx);
  EXPECT_TRUE(change);
}

TEST(Watch, ReceiverSeesTheLatestOfSeveralSends) {
  asio::io_context ctx;
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  watch.send(1);
  watch.send(2);
  watch.send(3);
  EXPECT_TRUE(rx.has_changed());
  std::optional<Watch<int>::ChangeResult> change;
  spawn_changed(ctx, rx, change);
  drain(ctx);
  ASSERT_TRUE(change);
  EXPECT_EQ(*rx.borrow(), 3);
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, LookingAtTheValueMarksItSeen) {
  Watch<std::string> watch("a");
  auto by_get = watch.subscribe();
  auto by_borrow = watch.subscribe();
  watch.send("b");
  EXPECT_EQ(by_get.get(), "b");
  EXPECT_EQ(by_borrow.borrow()->size(), 1u);
  EXPECT_FALSE(by_get.has_changed());
  EXPECT_FALSE(by_borrow.has_changed());
  EXPECT_EQ(*watch.borrow(), "b");
}

TEST(Watch, CopiedReceiverKeepsItsOwnPlace) {
  Watch<int> watch(0);
  auto first = watch.subscribe();
  watch.send(1);
  auto second = first;
  EXPECT_EQ(first.get(), 1);
  EXPECT_TRUE(second.has_changed());
}

// A value sent just before the sender went is still reported as a change;
// only then does the receiver learn the watch is closed.
TEST(Watch, ClosedAfterTheLastValueWasSeen) {
  asio::io_context ctx;
  auto watch = std::make_unique<Watch<int>>(0);
  auto rx = watch->subscribe();
  watch->send(7);
  watch.reset();
  std::optional<Watch<int>::ChangeResult> change;
  spawn_changed(ctx, rx, change);
  drain(ctx);
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->has_value());
  change.reset();
  spawn_changed(ctx, rx, change);
  drain(ctx);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->error(), WatchError::closed);
  EXPECT_EQ(rx.get(), 7);
}

TEST(Watch, WaitingReceiverLearnsOfClose) {
  asio::io_context ctx;
  auto watch = std::make_unique<Watch<int>>(0);
  auto rx = watch->subscribe();
  std::optional<Watch<int>::ChangeResult> change;
  spawn_changed(ctx, rx, change);
  drain(ctx);
  watch.reset();
  drain(ctx);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->error(), WatchError::closed);
}

TEST(Watch, CancelledWaitMissesNoChange) {
  asio::io_context ctx;
  ManualClock clock;
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  bool timed_out = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    timed_out = !(co_await with_timeout(clock, 1s, rx.changed())).has_value();
  });
  drain(ctx);
  clock.advance(1s);
  drain(ctx);
  ASSERT_TRUE(timed_out);
  watch.send(1);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.get(), 1);
}

TEST(Watch, DroppedReceiverAbortsItsWait) {
  asio::io_context ctx;
  Watch<int> watch(0);
  auto rx = std::make_unique<Watch<int>::Receiver>(watch.subscribe());
  std::error_code seen;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    try {
      co_await rx->changed();
    } catch (const std::system_error& e) {
      seen = e.code();
    }
  });
  drain(ctx);
  rx.reset();
  drain(ctx);
  EXPECT_EQ(seen, asio::error::operation_aborted);
  watch.send(1);  // no waiter left that points at the freed receiver
}

// A thread sends a rising sequence while a task follows it: the task never
// sees a value go backwards and always ends on the last one.
TEST(Watch, FollowsAForeignSenderOnTheRuntime) {
  constexpr int last = 5000;
  Runtime rt(4);
  rt.start();
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  auto seen = rt.spawn(test::invoke([&]() -> asio::awaitable<std::vector<int>> {
                         std::vector<int> values;
                         while (values.empty() || values.back() != last) {
                           auto change = co_await rx.changed();
                           EXPECT_TRUE(change.has_value());
                           if (!change) break;
                           values.push_back(rx.get());
                         }
                         co_return values;
                       }),
                       asio::use_future);
  std::thread sender([&] {
    for (int i = 1; i <= last; ++i) watch.send(i);
  });
  sender.join();
  auto values = seen.get();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), last);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
}

}  // namespace
}  // namespace qor
