// A session's command queue: one task receives, any thread sends. A wait
// that is given up (a timeout, a cancelled race) must take nothing, since
// the task races its queue against the channel and must not lose a command.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/session/session_command.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

void rethrow(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

// Coroutines take what they use as parameters: a capturing lambda's captures
// would die with the lambda while the coroutine still runs.
asio::awaitable<void> receive_all(SessionCommandReceiver& receiver, std::vector<SessionCommand>& received,
                                  bool& ended) {
  while (auto command = co_await receiver.recv()) received.push_back(*command);
  ended = true;
}

using Timed = std::optional<tl::expected<std::optional<SessionCommand>, TimedOut>>;

asio::awaitable<void> receive_twice_with_timeout(SessionCommandReceiver& receiver, Clock& clock, Timed& first,
                                                 Timed& second) {
  first = co_await with_timeout(clock, 1s, receiver.recv());
  second = co_await with_timeout(clock, 1s, receiver.recv());
}

// Runs the context's handlers until `done` holds; a busy machine may leave
// this thread off the processor for longer than any fixed slice.
bool run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(10ms);
  }
  return true;
}

asio::awaitable<void> wait_ready(SessionCommandReceiver& receiver, bool& ready) {
  co_await receiver.ready();
  ready = true;
}

TEST(SessionCommandQueue, ReceivesInOrderThenEnds) {
  auto [sender, receiver] = make_session_command_queue();
  asio::io_context io;
  std::vector<SessionCommand> received;
  bool ended = false;
  asio::co_spawn(io, receive_all(receiver, received, ended), rethrow);
  io.run_for(10ms);
  EXPECT_TRUE(received.empty());

  // Senders on another thread; a copy of the sender feeds the same queue.
  std::thread other([sender = sender] {
    for (std::uint32_t i = 1; i <= 100; ++i) ASSERT_TRUE(sender.send(SessionCommand::resize(i, i)));
  });
  other.join();
  ASSERT_TRUE(sender.send(SessionCommand::close()));
  { auto gone = std::move(sender); }  // the last sender: the queue ends once drained
  io.run();

  ASSERT_EQ(received.size(), 101u);
  for (std::uint32_t i = 1; i <= 100; ++i) EXPECT_EQ(received[i - 1], SessionCommand::resize(i, i));
  EXPECT_EQ(received.back(), SessionCommand::close());
  EXPECT_TRUE(ended);
  EXPECT_TRUE(receiver.ended());
}

TEST(SessionCommandQueue, GivenUpWaitTakesNothing) {
  auto [sender, receiver] = make_session_command_queue();
  ManualClock clock;
  asio::io_context io;
  Timed first, second;
  asio::co_spawn(io, receive_twice_with_timeout(receiver, clock, first, second), rethrow);
  // The first wait's time limit is set before the clock moves.
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeper_count() == 1; }));
  clock.advance(1s);
  ASSERT_TRUE(run_until(io, [&] { return first.has_value(); }));
  EXPECT_FALSE(*first);  // timed out

  ASSERT_TRUE(sender.send(SessionCommand::set_paused(true)));
  ASSERT_TRUE(run_until(io, [&] { return second.has_value(); }));
  ASSERT_TRUE(*second && **second);
  EXPECT_EQ(***second, SessionCommand::set_paused(true));
  EXPECT_FALSE(receiver.try_recv());
}

TEST(SessionCommandQueue, ReadyLeavesTheCommandQueued) {
  auto [sender, receiver] = make_session_command_queue();
  asio::io_context io;
  bool ready = false;
  asio::co_spawn(io, wait_ready(receiver, ready), rethrow);
  io.run_for(10ms);
  EXPECT_FALSE(ready);
  ASSERT_TRUE(sender.send(SessionCommand::reconnect()));
  io.run();
  EXPECT_TRUE(ready);
  EXPECT_EQ(receiver.try_recv(), SessionCommand::reconnect());
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_FALSE(receiver.ended());
}

TEST(SessionCommandQueue, SendsFailOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_session_command_queue();
  EXPECT_TRUE(sender.receiver_alive());
  ASSERT_TRUE(sender.send(SessionCommand::input(SharedBytes(std::string("queued")))));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.receiver_alive());
  EXPECT_FALSE(sender.send(SessionCommand::input(SharedBytes(std::string("late")))));
  EXPECT_FALSE(sender.send(SessionCommand::close()));
  // A moved-from receiver is at its end and never waits.
  EXPECT_TRUE(receiver.ended());
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace qor
