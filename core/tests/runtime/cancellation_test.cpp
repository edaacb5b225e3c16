#include "qor/runtime/cancellation.hpp"

#include "qor/runtime/notify.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;

TEST(CancellationToken, CallbacksRunOnceAndOnlyWhileRegistered) {
  CancellationToken token;
  int kept = 0, dropped = 0;
  auto registration = token.on_cancel([&] { ++kept; });
  { auto gone = token.on_cancel([&] { ++dropped; }); }
  EXPECT_FALSE(token.is_cancelled());
  token.cancel();
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already cancelled: runs at once
}

TEST(CancellationToken, CopiesShareOneState) {
  CancellationToken token;
  CancellationToken copy = token;
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationToken, ChildrenFollowTheirParentNotTheOtherWay) {
  CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  auto sibling = root.child();

  sibling.cancel();
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  root.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled());  // born cancelled
}

TEST(CancellationToken, ChildMayOutliveItsParent) {
  std::optional<CancellationToken> parent(std::in_place);
  auto child = parent->child();
  parent.reset();
  EXPECT_FALSE(child.is_cancelled());
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, CancelledWakesEveryWaiter) {
  asio::io_context ctx;
  CancellationToken token;
  auto child = token.child();
  int woken = 0;
  for (auto* t : {&token, &token, &child}) {
    spawn(ctx, [&woken, t]() -> asio::awaitable<void> {
      co_await t->cancelled();
      ++woken;
    });
  }
  drain(ctx);
  EXPECT_EQ(woken, 0);
  token.cancel();
  drain(ctx);
  EXPECT_EQ(woken, 3);

  // Waiting on a cancelled token completes at once.
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await token.cancelled();
    ++woken;
  });
  drain(ctx);
  EXPECT_EQ(woken, 4);
}

// The token cancels an Asio operation through its cancellation slot: an
// hour-long timer ends as soon as another thread cancels the token.
TEST(CancellationToken, CancelsAnAsioOperation) {
  Runtime rt(2);
  rt.start();
  CancellationToken token;
  asio::steady_timer timer(rt.executor(), 1h);
  auto outcome = rt.spawn(test::invoke([&]() -> asio::awaitable<bool> {
                            auto result = co_await with_cancellation(token, timer.async_wait(asio::use_awaitable));
                            co_return result.has_value();
                          }),
                          asio::use_future);
  std::thread([&] { token.cancel(); }).join();
  EXPECT_FALSE(outcome.get());
}

TEST(CancellationToken, WithCancellationGivesTheValueWhenTheOperationWins) {
  asio::io_context ctx;
  CancellationToken token;
  Notify notify;
  notify.notify_one();
  auto result = test::run_sync(ctx, [&]() -> asio::awaitable<tl::expected<void, Cancelled>> {
    co_return co_await with_cancellation(token, notify.notified());
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_FALSE(token.is_cancelled());
}

TEST(CancellationToken, AlreadyCancelledTokenCancelsTheOperation) {
  asio::io_context ctx;
  CancellationToken token;
  token.cancel();
  Notify notify;
  auto result = test::run_sync(ctx, [&]() -> asio::awaitable<tl::expected<void, Cancelled>> {
    co_return co_await with_cancellation(token, notify.notified());
  });
  EXPECT_FALSE(result.has_value());
}

// A wait on the token can itself be cancelled (here by a time-out); it then
// leaves the token's waiters.
TEST(CancellationToken, WaitOnTheTokenIsCancellable) {
  asio::io_context ctx;
  ManualClock clock;
  CancellationToken token;
  std::optional<bool> timed_out;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    timed_out = !(co_await with_timeout(clock, 1s, token.cancelled())).has_value();
  });
  drain(ctx);
  clock.advance(1s);
  drain(ctx);
  EXPECT_EQ(timed_out, std::optional<bool>(true));
  token.cancel();
  drain(ctx);
  EXPECT_EQ(timed_out, std::optional<bool>(true));
}

// Callbacks registered from many threads while another cancels: each one
// that was registered runs exactly once, before or at its registration.
TEST(CancellationToken, ConcurrentRegistrationAndCancel) {
  constexpr int threads = 4, per_thread = 500;
  CancellationToken token;
  std::atomic<int> ran{0};
  std::vector<std::vector<CancellationRegistration>> kept(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) kept[t].push_back(token.on_cancel([&] { ++ran; }));
    });
  }
  std::thread canceller([&] { token.cancel(); });
  for (auto& w : workers) w.join();
  canceller.join();
  EXPECT_EQ(ran.load(), threads * per_thread);
}

}  // namespace
}  // namespace qor
