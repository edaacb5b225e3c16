// A task parked on one of the runtime's primitives, where the primitive
// belongs to an object the task itself holds, is a cycle nothing outside
// breaks. When the io_context goes, its parked waits must go with it, as
// Asio's own pending operations do, so the task's frame and what it holds
// are freed instead of outliving the runtime.

#include "qor/runtime/broadcast.hpp"
#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/inbox.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/runtime/watch.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace qor {
namespace {

using namespace std::chrono_literals;

// What a parked task holds: every primitive it may wait on.
struct Owner {
  Notify notify;
  Semaphore semaphore{0};
  ManualClock clock;
  SystemClock system_clock;
  CancellationToken token;
  Watch<int> watch{0};
  Broadcast<int> broadcast{4};
  std::optional<OneShot<int>::Sender> sender;
  std::optional<OneShot<int>::Receiver> receiver;
  // A task that owns its inbox and a sender to it, as a runner that hands
  // the sender to its own watchers does.
  std::pair<Inbox<int>::Sender, Inbox<int>::Receiver> inbox = Inbox<int>::channel();
  std::promise<void> parked;
};

struct ParkCase {
  std::string name;
  // Waits on one of the owner's primitives, holding the owner.
  std::function<asio::awaitable<void>(std::shared_ptr<Owner>)> wait;
};

asio::awaitable<void> park_on(std::shared_ptr<Owner> owner, const ParkCase& park) {
  co_await park.wait(std::move(owner));
}

const std::vector<ParkCase>& park_cases() {
  static const std::vector<ParkCase> cases = {
      {"notify",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         co_await o->notify.notified();
       }},
      // The shape of a reader that races its read against a stop signal of
      // its own: the timer's half goes with the io_context, the other half
      // stays queued on the owner's Notify.
      {"notify raced with a real timer",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         (void)co_await with_timeout(o->system_clock, 1h, o->notify.notified());
       }},
      {"notify raced with a manual timer",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         (void)co_await with_timeout(o->clock, 1h, o->notify.notified());
       }},
      {"semaphore",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         (void)co_await o->semaphore.acquire(1);
       }},
      {"manual clock sleep",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         co_await o->clock.sleep_for(1h);
       }},
      {"cancellation token",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         co_await o->token.cancelled();
       }},
      {"watch",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         auto receiver = o->watch.subscribe();
         o->parked.set_value();
         (void)co_await receiver.changed();
       }},
      {"broadcast",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         auto receiver = o->broadcast.subscribe();
         o->parked.set_value();
         (void)co_await receiver.recv();
       }},
      {"inbox",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         (void)co_await o->inbox.second.recv();
       }},
      {"inbox ready raced with a manual timer",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         o->parked.set_value();
         (void)co_await with_timeout(o->clock, 1h, o->inbox.second.ready());
       }},
      // A request whose reply's sender the owner keeps, as a client keeps
      // its requests' senders until the replies come.
      {"oneshot",
       [](std::shared_ptr<Owner> o) -> asio::awaitable<void> {
         auto [sender, receiver] = OneShot<int>::channel();
         o->sender.emplace(std::move(sender));
         o->parked.set_value();
         (void)co_await receiver.recv();
       }},
  };
  return cases;
}

TEST(ParkedWaiters, AreFreedWhenTheirIoContextGoes) {
  for (const ParkCase& park : park_cases()) {
    SCOPED_TRACE(park.name);
    std::weak_ptr<Owner> seen;
    {
      asio::io_context ctx;
      auto owner = std::make_shared<Owner>();
      seen = owner;
      auto parked = owner->parked.get_future();
      asio::co_spawn(asio::make_strand(ctx), park_on(std::move(owner), park), asio::detached);
      test::drain(ctx);
      ASSERT_EQ(parked.wait_for(0s), std::future_status::ready);
      ASSERT_FALSE(seen.expired()) << "the task ended instead of parking";
    }
    EXPECT_TRUE(seen.expired()) << "the parked task outlived its io_context";
  }
}

// As a program ends: the runtime's threads stopped and joined while tasks
// still wait, then the runtime dropped.
TEST(ParkedWaiters, AreFreedWhenAStoppedRuntimeGoes) {
  for (const ParkCase& park : park_cases()) {
    SCOPED_TRACE(park.name);
    std::weak_ptr<Owner> seen;
    {
      Runtime runtime(1);
      runtime.start();
      auto owner = std::make_shared<Owner>();
      seen = owner;
      auto parked = owner->parked.get_future();
      runtime.spawn(park_on(std::move(owner), park));
      ASSERT_EQ(parked.wait_for(60s), std::future_status::ready);
      // One runtime thread: the task reaches its wait before the
      // round trip queued behind it runs.
      asio::co_spawn(runtime.executor(), test::yield(), asio::use_future).get();
      runtime.stop();
      runtime.join();
      ASSERT_FALSE(seen.expired()) << "the task ended instead of parking";
    }
    EXPECT_TRUE(seen.expired()) << "the parked task outlived its runtime";
  }
}

// A wait still parked when its io_context goes is not completed: its task
// is destroyed, not resumed with a result it never got.
TEST(ParkedWaiters, AreDestroyedNotResumed) {
  bool resumed = false;
  std::weak_ptr<Owner> seen;
  {
    asio::io_context ctx;
    auto owner = std::make_shared<Owner>();
    seen = owner;
    asio::co_spawn(
        ctx,
        [](std::shared_ptr<Owner> o, bool& done) -> asio::awaitable<void> {
          co_await o->notify.notified();
          done = true;
        }(owner, resumed),
        asio::detached);
    test::drain(ctx);
    owner.reset();
    ASSERT_FALSE(seen.expired());
  }
  EXPECT_TRUE(seen.expired());
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace qor
