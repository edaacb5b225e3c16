#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ssh_fixture.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// sshd logs each global request it receives at debug level; the count of
// keepalives is read there, on the server, where they arrive.
std::size_t keepalives_logged(const SshdHost& sshd) {
  const std::string log = sshd.log();
  std::size_t count = 0;
  for (auto at = log.find("rtype keepalive@openssh.com"); at != std::string::npos;
       at = log.find("rtype keepalive@openssh.com", at + 1))
    ++count;
  return count;
}

// One keepalive per interval of silence from the server, per connection:
// neither the channels a connection carries nor the tasks waiting on them
// (readers, waiters for a close) add any. The interval is walked through
// in one-second steps of the engine's clock, so a keepalive sent early or
// twice shows in the count.
TEST(KeepaliveTest, OnePerIntervalWhateverWaitsOnTheConnection) {
  SshEnv env;
  // sshd keeps the first LogLevel it reads.
  auto started = start_keyed_sshd({.extra_config = {"LogLevel DEBUG"}});
  ASSERT_TRUE(started) << started.error();
  SshdHost& sshd = *started;
  env.trust(sshd.endpoint());
  const auto spec = spec_for(sshd.endpoint());
  env.context.keepalive = 5s;

  constexpr int kChannels = 6;
  std::vector<SessionChannel> opened;
  for (int i = 0; i < kChannels; ++i) {
    auto channel = env.run(open_session_channel(env.pool, spec, env.context));
    ASSERT_TRUE(channel) << channel.error().message();
    // Commands that stay silent until their input ends.
    ASSERT_TRUE(env.run(channel->channel.request_exec("cat")));
    opened.push_back(std::move(*channel));
  }
  ASSERT_EQ(env.pool->connections(spec.pool_key).size(), 1u);
  // Half the channels have a reader waiting for the next message, the other
  // half a task waiting for the close.
  std::vector<std::future<bool>> waiting;
  for (int i = 0; i < kChannels; ++i) {
    Channel& channel = opened[static_cast<std::size_t>(i)].channel;
    if (i % 2 == 0) {
      waiting.push_back(env.start([](Channel& c) -> asio::awaitable<bool> {
        co_return (co_await c.next_message()).has_value();
      }(channel)));
    } else {
      waiting.push_back(env.start([](Channel& c) -> asio::awaitable<bool> {
        co_return (co_await c.wait_closed()).has_value();
      }(channel)));
    }
  }
  std::this_thread::sleep_for(200ms);
  const std::size_t before = keepalives_logged(sshd);
  EXPECT_EQ(before, 0u) << "a keepalive before any interval had passed";

  constexpr int kIntervals = 8;
  for (int interval = 1; interval <= kIntervals; ++interval) {
    for (int second = 1; second <= 5; ++second) {
      env.manual->advance(1s);
      if (second < 5) {
        std::this_thread::sleep_for(30ms);
        continue;
      }
      // The interval is over: its keepalive reaches the server.
      EXPECT_TRUE(wait_until([&] { return keepalives_logged(sshd) >= before + interval; }, 60s))
          << "no keepalive after interval " << interval << sshd.log();
      // Time for the answer to come back (and for anything extra to go out).
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_EQ(keepalives_logged(sshd) - before, static_cast<std::size_t>(kIntervals));
  EXPECT_FALSE(opened.front().lease.connection()->handle().is_closed()) << "an answering server was dropped";

  // The waiters end with their channels.
  for (auto& channel : opened) env.run(channel.channel.close());
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(60s), std::future_status::ready);
}

// A round trip waits for the server's answer, not just the send: with the
// relay holding every byte, the reply comes only once the relay lets go,
// and the time the engine's clock moved meanwhile is the round trip. sshd
// refuses the request, and the refusal still counts as the answer.
TEST(KeepaliveTest, RoundTripWaitsForTheServersAnswer) {
  SshEnv env;
  auto started = start_keyed_sshd({.extra_config = {"LogLevel DEBUG"}});
  ASSERT_TRUE(started) << started.error();
  SshdHost& sshd = *started;
  auto relay = TcpRelay::start(sshd.host(), sshd.port());
  ASSERT_TRUE(relay) << relay.error();
  const Endpoint relayed = sshd.endpoint().via(relay->host(), relay->port());
  env.trust(relayed);
  const auto spec = spec_for(relayed);
  auto lease = env.run(connect_leased(env.pool, spec, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  SshConnection connection = lease->connection()->handle();

  auto quick = env.run(connection.keepalive_round_trip());
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(quick->count(), 0) << "the engine's clock did not move";
  EXPECT_TRUE(wait_until([&] { return keepalives_logged(sshd) == 1; }, 60s)) << sshd.log();

  relay->stall(true);
  auto held = env.start(connection.keepalive_round_trip());
  std::this_thread::sleep_for(300ms);
  env.manual->advance(250ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "answered while the relay held every byte";
  relay->stall(false);
  ASSERT_EQ(held.wait_for(60s), std::future_status::ready);
  auto slow = held.get();
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(slow->count(), 250);

  relay->cut();
  ASSERT_TRUE(wait_until([&] { return connection.is_closed(); }, 60s));
  EXPECT_FALSE(env.run(connection.keepalive_round_trip()));
}

}  // namespace
}  // namespace qor::test
