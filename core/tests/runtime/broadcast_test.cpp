#include "qor/runtime/broadcast.hpp"

#include "qor/runtime/runtime.hpp"
#include "qor/runtime/timeout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::spawn;
using Error = BroadcastError;

TEST(Broadcast, SubscriberSeesOnlyValuesSentAfterIt) {
  Broadcast<int> tx(4);
  EXPECT_EQ(tx.send(1), 0u);  // nobody listens: dropped
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.try_recv().error(), Error::empty());
  EXPECT_EQ(tx.send(2), 1u);
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send(3), 2u);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_EQ(rx.try_recv().error(), Error::empty());
  EXPECT_EQ(late.try_recv(), 3);
  EXPECT_EQ(tx.receiver_count(), 2u);
}

// A receiver that read nothing while `sent` values went through a channel of
// `capacity` is told once how many it lost, then continues from the oldest
// value still kept.
TEST(Broadcast, SlowReceiverIsToldHowManyItLost) {
  struct Case {
    std::size_t capacity;
    int sent;
    std::uint64_t lost;  // 0: no lag report
  };
  const Case cases[] = {
      {4, 4, 0}, {4, 5, 1}, {1, 3, 2}, {1024, 1030, 6}, {1024, 3000, 1976},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
    Broadcast<int> tx(c.capacity);
    auto rx = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) tx.send(i);
    if (c.lost != 0) {
      EXPECT_EQ(rx.try_recv().error(), Error::lagged(c.lost));
    }
    for (int i = static_cast<int>(c.lost); i < c.sent; ++i) ASSERT_EQ(rx.try_recv(), i);
    EXPECT_EQ(rx.try_recv().error(), Error::empty());
  }
}

// A value stays in the channel only while some receiver has yet to take
// it: one that everybody has read, or that only a dropped receiver still
// owed, is freed at once instead of when its slot is next overwritten.
TEST(Broadcast, ValuesAreFreedOnceEveryReceiverHasTakenThem) {
  Broadcast<std::shared_ptr<int>> tx(8);
  auto fast = tx.subscribe();
  auto slow = std::optional(tx.subscribe());
  std::vector<std::weak_ptr<int>> sent;
  for (int i = 0; i < 3; ++i) {
    auto value = std::make_shared<int>(i);
    sent.push_back(value);
    tx.send(std::move(value));
  }
  // fast takes everything, slow one value: two are still owed to slow.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(*fast.try_recv().value(), i);
  ASSERT_EQ(*slow->try_recv().value(), 0);
  EXPECT_TRUE(sent[0].expired());
  EXPECT_FALSE(sent[1].expired());
  EXPECT_FALSE(sent[2].expired());
  // Dropping slow frees what only it still owed.
  slow.reset();
  EXPECT_TRUE(sent[1].expired());
  EXPECT_TRUE(sent[2].expired());
  // A value overtaken by a lag report is freed by being overwritten, and the
  // lagging receiver's later reads still free what it takes.
  auto lagging = tx.subscribe();
  std::weak_ptr<int> last;
  for (int i = 0; i < 10; ++i) {
    auto value = std::make_shared<int>(i);
    last = value;
    tx.send(std::move(value));
    ASSERT_EQ(*fast.try_recv().value(), i);
  }
  EXPECT_EQ(lagging.try_recv().error(), Error::lagged(2));
  while (lagging.try_recv()) {
  }
  EXPECT_TRUE(last.expired());
}

TEST(Broadcast, AwaitedReceiveReportsLagThenTheNextKeptValue) {
  asio::io_context ctx;
  Broadcast<int> tx(1024);
  auto rx = tx.subscribe();
  for (int i = 0; i < 1030; ++i) tx.send(i);
  std::vector<Broadcast<int>::Result> got;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    got.push_back(co_await rx.recv());
    got.push_back(co_await rx.recv());
  });
  drain(ctx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].error(), Error::lagged(6));
  EXPECT_EQ(got[1], 6);
}

TEST(Broadcast, WaitingReceiversAreWokenBySend) {
  asio::io_context ctx;
  Broadcast<int> tx(8);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  std::optional<Broadcast<int>::Result> got_a, got_b;
  spawn(ctx, [&]() -> asio::awaitable<void> { got_a.emplace(co_await a.recv()); });
  spawn(ctx, [&]() -> asio::awaitable<void> { got_b.emplace(co_await b.recv()); });
  drain(ctx);
  EXPECT_FALSE(got_a || got_b);
  tx.send(5);
  drain(ctx);
  EXPECT_EQ(got_a, std::optional<Broadcast<int>::Result>(5));
  EXPECT_EQ(got_b, std::optional<Broadcast<int>::Result>(5));
}

// The channel closes when the last sender goes, and receivers get what is
// kept before they hear of it.
TEST(Broadcast, ClosesAfterTheLastSenderOnceDrained) {
  asio::io_context ctx;
  std::optional<Broadcast<int>> tx(std::in_place, 8);
  auto rx = tx->subscribe();
  auto waiting = tx->subscribe();
  std::optional<Broadcast<int>::Result> waiting_got;
  spawn(ctx, [&]() -> asio::awaitable<void> { waiting_got.emplace(co_await waiting.recv()); });
  drain(ctx);

  std::optional<Broadcast<int>> second(*tx);
  tx->send(1);
  tx->send(2);
  tx.reset();
  drain(ctx);
  EXPECT_EQ(waiting_got, std::optional<Broadcast<int>::Result>(1));
  waiting_got.reset();
  spawn(ctx, [&]() -> asio::awaitable<void> {
    waiting_got.emplace(co_await waiting.recv());  // 2 is kept
    waiting_got.emplace(co_await waiting.recv());  // then waits: a sender is left
  });
  drain(ctx);
  // 2 arrived; the second receive waits, since one sender is left.
  EXPECT_EQ(waiting_got, std::optional<Broadcast<int>::Result>(2));

  second.reset();
  drain(ctx);
  EXPECT_EQ(waiting_got, std::optional<Broadcast<int>::Result>(tl::unexpected(Error::closed())));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv().error(), Error::closed());
}

TEST(Broadcast, CancelledReceiveSkipsNothing) {
  asio::io_context ctx;
  ManualClock clock;
  Broadcast<int> tx(8);
  auto rx = tx.subscribe();
  std::vector<int> got;
  bool timed_out = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    timed_out = !(co_await with_timeout(clock, 1s, rx.recv())).has_value();
    for (int i = 0; i < 2; ++i) got.push_back((co_await rx.recv()).value());
  });
  drain(ctx);
  clock.advance(1s);
  drain(ctx);
  EXPECT_TRUE(timed_out);
  tx.send(1);
  tx.send(2);
  drain(ctx);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Broadcast, DroppedReceiverAbortsItsWaitAndUnsubscribes) {
  asio::io_context ctx;
  Broadcast<int> tx(8);
  std::optional<Broadcast<int>::Receiver> rx(tx.subscribe());
  std::error_code seen;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    try {
      co_await rx->recv();
    } catch (const std::system_error& e) {
      seen = e.code();
    }
  });
  drain(ctx);
  rx.reset();
  drain(ctx);
  EXPECT_EQ(seen, asio::error::operation_aborted);
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(1), 0u);
}

// Values from several producers on the multi-threaded runtime, read by
// several receivers until the channel closes. Each producer's values arrive
// in its own order, and what a receiver got plus what it was told it lost
// adds up to everything sent.
struct Stress {
  std::size_t capacity;
  bool expect_no_lag;
};

class BroadcastStress : public testing::TestWithParam<Stress> {};

TEST_P(BroadcastStress, ProducersAndReceiversOnTheRuntime) {
  constexpr int producers = 4, per_producer = 2000, receivers = 3;
  using Item = std::pair<int, int>;  // producer, sequence number
  struct Log {
    std::vector<Item> items;
    std::uint64_t lost = 0;
  };

  Runtime rt(4);
  rt.start();
  std::optional<Broadcast<Item>> tx(std::in_place, GetParam().capacity);
  std::vector<Broadcast<Item>::Receiver> rxs;
  for (int r = 0; r < receivers; ++r) rxs.push_back(tx->subscribe());

  std::vector<std::future<Log>> logs;
  for (auto& rx : rxs) {
    logs.push_back(rt.spawn(test::invoke([&rx]() -> asio::awaitable<Log> {
                              Log log;
                              for (;;) {
                                auto got = co_await rx.recv();
                                if (got) {
                                  log.items.push_back(*got);
                                } else if (got.error().kind == Error::Kind::lagged) {
                                  log.lost += got.error().missed;
                                } else {
                                  EXPECT_EQ(got.error(), Error::closed());
                                  break;
                                }
                              }
                              co_return log;
                            }),
                            asio::use_future));
  }
  std::vector<std::future<void>> sent;
  for (int p = 0; p < producers; ++p) {
    sent.push_back(rt.spawn(test::invoke([p, sender = *tx]() mutable -> asio::awaitable<void> {
                              for (int i = 0; i < per_producer; ++i) {
                                sender.send({p, i});
                                if (i % 64 == 0) co_await test::yield();
                              }
                              // Dropping the copy here lets the channel close.
                              Broadcast<Item> gone(std::move(sender));
                            }),
                            asio::use_future));
  }
  tx.reset();
  for (auto& s : sent) s.get();

  std::vector<Log> results;
  for (auto& l : logs) results.push_back(l.get());
  for (const auto& log : results) {
    EXPECT_EQ(log.items.size() + log.lost, std::size_t{producers * per_producer});
    std::map<int, int> next_at_least;
    for (const auto& [p, i] : log.items) {
      EXPECT_GE(i, next_at_least[p]) << "producer " << p;
      next_at_least[p] = i + 1;
    }
    if (GetParam().expect_no_lag) {
      EXPECT_EQ(log.lost, 0u);
      // Without losses every receiver saw the one order of sending.
      EXPECT_EQ(log.items, results.front().items);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, BroadcastStress,
                         testing::Values(Stress{8192, true}, Stress{16, false}),
                         [](const auto& info) { return info.param.expect_no_lag ? std::string("Roomy") : std::string("Tight"); });

}  // namespace
}  // namespace qor
