// A task's inbox: any thread sends, one task receives. The task must learn
// of each way the inbox ends while it waits, never lose a message a sender
// was told was taken, and see a burst of wake-ups as one.

#include "qor/runtime/inbox.hpp"

#include "qor/runtime/runtime.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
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

// A message whose release shows: its token expires when the inbox drops it.
struct Tracked {
  std::shared_ptr<int> token = std::make_shared<int>(0);
};

// Whether a wait for something to look at ends without anything more
// happening.
template <typename Receiver>
bool ready_at_once(Receiver& receiver) {
  asio::io_context ctx;
  bool ready = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await receiver.ready();
    ready = true;
  });
  drain(ctx);
  return ready;
}

struct WaitCase {
  std::string name;
  // Waits once on the receiver; sets `done` when the wait is over.
  std::function<asio::awaitable<void>(Inbox<int>::Receiver&, bool& done)> wait;
};

struct EndCase {
  std::string name;
  // Ends the inbox while another sender is still held.
  std::function<void(std::optional<Inbox<int>::Sender>& sender, Inbox<int>::Sender& other)> end;
  // Whether the other sender then outlives the end (a close ends the inbox
  // whoever still holds a sender).
  bool with_other_sender;
};

TEST(Inbox, AWaitingReceiverLearnsOfEachEnd) {
  const std::vector<WaitCase> waits = {
      {"recv",
       [](Inbox<int>::Receiver& r, bool& done) -> asio::awaitable<void> {
         auto message = co_await r.recv();
         EXPECT_FALSE(message);
         done = true;
       }},
      {"ready",
       [](Inbox<int>::Receiver& r, bool& done) -> asio::awaitable<void> {
         co_await r.ready();
         done = true;
       }},
  };
  const std::vector<EndCase> ends = {
      {"closed by one of two senders",
       [](std::optional<Inbox<int>::Sender>& sender, Inbox<int>::Sender&) { sender->close(); }, true},
      {"the last sender gone",
       [](std::optional<Inbox<int>::Sender>& sender, Inbox<int>::Sender& other) {
         // A moved-from sender is no sender: dropping it changes nothing.
         { auto moved = std::move(other); }
         sender.reset();
       },
       false},
  };
  for (const WaitCase& wait : waits) {
    for (const EndCase& end : ends) {
      SCOPED_TRACE(wait.name + ", " + end.name);
      asio::io_context ctx;
      auto [first, receiver] = Inbox<int>::channel();
      std::optional<Inbox<int>::Sender> sender(std::move(first));
      Inbox<int>::Sender other = *sender;
      bool done = false;
      spawn(ctx, [&]() -> asio::awaitable<void> { co_await wait.wait(receiver, done); });
      drain(ctx);
      ASSERT_FALSE(done);
      ASSERT_FALSE(receiver.ended());
      end.end(sender, other);
      drain(ctx);
      EXPECT_TRUE(done);
      EXPECT_TRUE(receiver.ended());
      if (end.with_other_sender) {
        EXPECT_FALSE(other.send(1));
        EXPECT_FALSE(other.receiver_alive());
      }
    }
  }
}

TEST(Inbox, ACloseDropsWhatIsQueuedAndRefusesWhatComesAfter) {
  auto [sender, receiver] = Inbox<Tracked>::channel();
  Tracked queued;
  std::weak_ptr<int> queued_token = queued.token;
  ASSERT_TRUE(sender.send(std::move(queued)));
  ASSERT_TRUE(sender.wake());
  Inbox<Tracked>::Sender copy = sender;
  copy.close();
  EXPECT_TRUE(queued_token.expired()) << "a closed inbox kept its message";
  EXPECT_TRUE(receiver.closed());
  EXPECT_TRUE(receiver.ended());
  EXPECT_FALSE(receiver.try_recv());
  EXPECT_FALSE(receiver.take_wakeup());

  Tracked late;
  std::weak_ptr<int> late_token = late.token;
  EXPECT_FALSE(sender.send(std::move(late)));
  EXPECT_TRUE(late_token.expired());
  EXPECT_FALSE(sender.wake());
  EXPECT_FALSE(receiver.take_wakeup());
  EXPECT_FALSE(sender.receiver_alive());
  asio::io_context ctx;
  bool ended = false;
  spawn(ctx, [&]() -> asio::awaitable<void> { ended = !co_await receiver.recv(); });
  drain(ctx);
  EXPECT_TRUE(ended);
}

TEST(Inbox, TheLastSenderGoneLeavesWhatIsQueuedToTake) {
  auto [sender, receiver] = Inbox<int>::channel();
  std::optional<Inbox<int>::Sender> copied(sender);
  std::optional<Inbox<int>::Sender> assigned(std::move(sender));
  *assigned = *copied;  // an assignment keeps the count: one sender each
  ASSERT_TRUE(copied->send(1));
  ASSERT_TRUE(assigned->send(2));
  copied.reset();
  EXPECT_FALSE(receiver.ended());
  ASSERT_TRUE(assigned->send(3));
  assigned.reset();
  EXPECT_FALSE(receiver.ended()) << "ended with messages still queued";

  asio::io_context ctx;
  std::vector<int> taken;
  bool ended = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    while (auto message = co_await receiver.recv()) taken.push_back(*message);
    ended = true;
  });
  drain(ctx);
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(receiver.ended());
  EXPECT_FALSE(receiver.closed());
}

TEST(Inbox, TheReceiverGoneRefusesSendsAndDropsWhatWasQueued) {
  auto [sender, receiver] = Inbox<Tracked>::channel();
  Tracked queued;
  std::weak_ptr<int> token = queued.token;
  ASSERT_TRUE(sender.send(std::move(queued)));
  EXPECT_TRUE(sender.receiver_alive());
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(token.expired());
  EXPECT_FALSE(sender.receiver_alive());
  EXPECT_FALSE(sender.send(Tracked{}));
  EXPECT_FALSE(sender.wake());
  // The receiver moved from is at its end and never waits.
  EXPECT_TRUE(receiver.ended());
  EXPECT_FALSE(receiver.try_recv());
  EXPECT_TRUE(ready_at_once(receiver));
}

// Each sender's messages in its own order, none lost, none twice, while the
// receiver waits and wakes on the runtime's threads; the inbox ends when
// the last of the threads' senders goes.
TEST(Inbox, ManySendersOnManyThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3000;
  struct Message {
    int thread = 0;
    int seq = 0;
  };
  Runtime runtime(4);
  runtime.start();
  auto [sender, receiver] = Inbox<Message>::channel();
  std::vector<std::vector<int>> seen(kThreads);
  auto received = asio::co_spawn(
      runtime.executor(),
      [](Inbox<Message>::Receiver& r, std::vector<std::vector<int>>& out) -> asio::awaitable<int> {
        int count = 0;
        while (auto message = co_await r.recv()) {
          out[message->thread].push_back(message->seq);
          ++count;
          // Now and then let the senders get ahead, now and then wait for them.
          if (count % 97 == 0) co_await test::yield();
        }
        co_return count;
      }(receiver, seen),
      asio::use_future);
  // The threads start together, so that their sends meet.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, own = sender, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(own.send(Message{t, i}));
        if (i % 500 == 0) std::this_thread::yield();
      }
    });
  }
  { auto last_here = std::move(sender); }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(received.wait_for(60s), std::future_status::ready) << "the receiver missed a message or the end";
  EXPECT_EQ(received.get(), kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  runtime.stop();
  runtime.join();
}

TEST(Inbox, WakeUpsCoalesceAndWakeOnlyWhoAwaitsThem) {
  asio::io_context ctx;
  auto [sender, receiver] = Inbox<int>::channel();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.wake());
  EXPECT_FALSE(receiver.try_recv()) << "a wake-up is not a message";
  EXPECT_TRUE(ready_at_once(receiver));
  EXPECT_TRUE(receiver.take_wakeup());
  EXPECT_FALSE(receiver.take_wakeup()) << "five wake-ups taken as more than one";

  // A task waiting for a look is woken by one.
  bool looked = false;
  spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await receiver.ready();
    looked = true;
  });
  drain(ctx);
  ASSERT_FALSE(looked);
  ASSERT_TRUE(sender.wake());
  drain(ctx);
  EXPECT_TRUE(looked);

  // A task waiting for a message is not, even with the flag left up.
  std::optional<int> message;
  spawn(ctx, [&]() -> asio::awaitable<void> { message = co_await receiver.recv(); });
  drain(ctx);
  ASSERT_TRUE(sender.wake());
  drain(ctx);
  EXPECT_FALSE(message);
  ASSERT_TRUE(sender.send(7));
  drain(ctx);
  EXPECT_EQ(message, 7);
  EXPECT_TRUE(receiver.take_wakeup());
}

// The waker lets a receiver that waits on another source have that source
// woken: it runs before send() returns, on the sender's thread, for every
// change, and outside the inbox's lock, so it may look at the inbox itself.
TEST(Inbox, TheWakerRunsForEveryChangeOutsideTheLock) {
  auto [first, receiver] = Inbox<int>::channel();
  std::optional<Inbox<int>::Sender> sender(std::move(first));
  std::optional<Inbox<int>::Sender> closer(*sender);
  std::atomic<int> calls{0};
  std::atomic<int> under_lock{0};
  std::vector<std::future<bool>> probes;
  receiver.set_waker([&] {
    ++calls;
    // Under the inbox's lock this look could not finish until the waker
    // returned.
    auto probe = std::async(std::launch::async, [&] { return receiver.ended(); });
    if (probe.wait_for(10s) != std::future_status::ready) ++under_lock;
    probes.push_back(std::move(probe));
  });
  std::thread other([&] {
    ASSERT_TRUE(sender->send(1));
    EXPECT_EQ(calls.load(), 1) << "the waker did not run before send returned";
  });
  other.join();
  ASSERT_TRUE(sender->wake());
  EXPECT_EQ(calls.load(), 2);
  sender.reset();  // not the last: nothing changes for the receiver
  EXPECT_EQ(calls.load(), 2);
  closer->close();
  EXPECT_EQ(calls.load(), 3);
  closer.reset();  // the last, after the close
  EXPECT_EQ(under_lock.load(), 0);

  auto [again, receiver2] = Inbox<int>::channel();
  std::atomic<int> ends{0};
  receiver2.set_waker([&] { ++ends; });
  { auto last = std::move(again); }
  EXPECT_EQ(ends.load(), 1) << "the last sender's end woke nobody";

  auto [quiet, receiver3] = Inbox<int>::channel();
  std::atomic<int> stopped{0};
  receiver3.set_waker([&] { ++stopped; });
  receiver3.set_waker({});
  ASSERT_TRUE(quiet.send(1));
  EXPECT_EQ(stopped.load(), 0);
}

}  // namespace
}  // namespace qor
