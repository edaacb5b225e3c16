#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <future>
#include <thread>

#include <sys/resource.h>

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/timeout.hpp"
#include "ssh_fixture.hpp"
#include "support/sshd_host.hpp"
#include "support/net.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {
namespace {

std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

class ChannelTest : public KeyedSshdTest<SshEnv> {
 protected:
  // A spec that reaches the server through `relay`, which the test can
  // stall or cut.
  ConnectSpec relayed_spec() {
    auto started = TcpRelay::start(sshd->host(), sshd->port());
    if (!started) {
      ADD_FAILURE() << started.error();
      return {};
    }
    relay.emplace(std::move(*started));
    auto endpoint = sshd->endpoint().via(relay->host(), relay->port());
    env.trust(endpoint);
    return spec_for(endpoint, "relayed");
  }

  std::optional<TcpRelay> relay;
};

// A terminal, a bulk download, an upload echoed back and a direct-tcpip
// stream share one connection, each driven by its own task at the same time.
TEST_F(ChannelTest, SeveralTasksUseChannelsOfOneConnectionAtOnce) {
  auto bulk = [&]() -> asio::awaitable<tl::expected<std::size_t, CoreError>> {
    auto opened = co_await open_session_channel(env.pool, spec, env.context);
    if (!opened) co_return tl::make_unexpected(opened.error());
    auto output = co_await run_command(opened->channel, "head -c 5000000 /dev/zero");
    if (!output) co_return tl::make_unexpected(output.error());
    co_return output->out.size();
  };
  auto echo = [&]() -> asio::awaitable<tl::expected<std::string, CoreError>> {
    auto opened = co_await open_session_channel(env.pool, spec, env.context);
    if (!opened) co_return tl::make_unexpected(opened.error());
    auto& channel = opened->channel;
    auto started = co_await channel.request_exec("cat");
    if (!started) co_return tl::make_unexpected(started.error());
    std::string payload(3'000'000, 'x');
    for (std::size_t i = 0; i < payload.size(); i += 997) payload[i] = static_cast<char>('a' + i % 26);
    // Upload and download at once: cat echoes while we still send.
    auto [done, finished] = OneShot<std::string>::channel();
    auto reader = [&channel](OneShot<std::string>::Sender done) -> asio::awaitable<void> {
      auto all = co_await read_all(channel);
      done.send(all ? std::move(*all) : std::string());
    };
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, reader(std::move(done)), asio::detached);
    auto sent = co_await channel.write_all(bytes_of(payload));
    if (!sent) co_return tl::make_unexpected(sent.error());
    auto eof = co_await channel.send_eof();
    if (!eof) co_return tl::make_unexpected(eof.error());
    auto received = co_await finished.recv(asio::use_awaitable);
    if (!received) co_return std::string("reader failed");
    co_return *received == payload ? std::string("same") : "differs: " + std::to_string(received->size());
  };
  auto terminal = [&]() -> asio::awaitable<tl::expected<std::string, CoreError>> {
    auto opened = co_await open_session_channel(env.pool, spec, env.context);
    if (!opened) co_return tl::make_unexpected(opened.error());
    auto& channel = opened->channel;
    auto pty = co_await channel.request_pty("xterm", 80, 24);
    if (!pty) co_return tl::make_unexpected(pty.error());
    auto shell = co_await channel.request_shell();
    if (!shell) co_return tl::make_unexpected(shell.error());
    auto typed = co_await channel.write_all(std::string_view("echo marker-$((40+2))\nexit\n"));
    if (!typed) co_return tl::make_unexpected(typed.error());
    auto screen = co_await read_all(channel);
    if (!screen) co_return tl::make_unexpected(screen.error());
    co_return screen->find("marker-42") != std::string::npos ? std::string("seen") : *screen;
  };
  auto tunnel = [&]() -> asio::awaitable<tl::expected<std::string, CoreError>> {
    auto lease = co_await connect_leased(env.pool, spec, env.context);
    if (!lease) co_return tl::make_unexpected(lease.error());
    // The server's own port: it answers with its identification line.
    auto channel = co_await lease->connection()->handle().open_direct_tcpip("127.0.0.1", sshd->port(), "127.0.0.1", 0);
    if (!channel) co_return tl::make_unexpected(CoreError::connection(channel.error().text));
    std::vector<std::byte> buffer(256);
    auto n = co_await channel->read_some(buffer);
    if (!n) co_return tl::make_unexpected(n.error());
    co_return std::string(reinterpret_cast<const char*>(buffer.data()), std::min<std::size_t>(*n, 8));
  };

  auto f_bulk = env.start(bulk());
  auto f_echo = env.start(echo());
  auto f_terminal = env.start(terminal());
  auto f_tunnel = env.start(tunnel());
  ASSERT_EQ(f_bulk.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(f_echo.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(f_terminal.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(f_tunnel.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto bulk_result = f_bulk.get();
  auto echo_result = f_echo.get();
  auto terminal_result = f_terminal.get();
  auto tunnel_result = f_tunnel.get();
  ASSERT_TRUE(bulk_result) << bulk_result.error().message() << sshd->log();
  EXPECT_EQ(*bulk_result, 5'000'000u);
  ASSERT_TRUE(echo_result) << echo_result.error().message();
  EXPECT_EQ(*echo_result, "same");
  ASSERT_TRUE(terminal_result) << terminal_result.error().message();
  EXPECT_EQ(*terminal_result, "seen");
  ASSERT_TRUE(tunnel_result) << tunnel_result.error().message();
  EXPECT_EQ(*tunnel_result, "SSH-2.0-");
  // One connection carried all of it.
  EXPECT_EQ(env.pool->connections(spec.pool_key).size(), 1u);
}

// A reader that stops reading stops the sender: the server can only send
// what the channel window allows, however much the command produces.
TEST_F(ChannelTest, AConsumerThatFallsBehindClosesTheWindow) {
  auto relayed = relayed_spec();
  ASSERT_TRUE(relay);
  auto opened = env.run(open_session_channel(env.pool, relayed, env.context));
  ASSERT_TRUE(opened) << opened.error().message();
  auto& channel = opened->channel;
  ASSERT_TRUE(env.run(channel.request_exec("head -c 30000000 /dev/zero")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto held = relay->bytes(TcpRelay::Direction::to_client);
  EXPECT_LT(held, 3'000'000u) << "the server sent beyond the window";
  auto all = env.run(read_all(channel));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 30'000'000u);
}

// The first look at a channel's messages counts what the library holds, and
// its poll of the empty error stream reads the socket. With two blocks of
// output waiting there and the connection's owner busy, the first read
// finishes only the first block, and that poll takes in the second: both
// are delivered, though nothing more ever comes.
TEST_F(ChannelTest, OutputTakenInWhileTheFirstLookCountsTheStreamsIsDelivered) {
  auto opened = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(opened) << opened.error().message();
  auto& channel = opened->channel;
  // Under the library's 4 KiB read, and over it together.
  ASSERT_TRUE(env.run(channel.request_exec("sleep 0.2; printf '%3000s' a; sleep 0.3; printf '%4000s' b; exec sleep 60")));
  // The task owns the channel: if the second block never comes, the
  // connection's end at the test's end still ends it.
  auto first_look = [](Channel channel) -> asio::awaitable<std::size_t> {
    // Holds the owner while both blocks reach the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::size_t total = 0;
    while (total < 7000) {
      auto message = co_await channel.next_message();
      if (!message) break;
      total += message->bytes.size();
    }
    co_return total;
  };
  auto owner = channel.owner_executor();
  auto looked = asio::co_spawn(owner, first_look(std::move(channel)), asio::use_future);
  ASSERT_EQ(looked.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the second block was never given";
  EXPECT_EQ(looked.get(), 7000u);
}

// An open cut short by its caller's time limit while the server has not yet
// answered gives its channel back: the connection is then disconnected
// without touching what the open left behind.
TEST_F(ChannelTest, AnOpenCutShortByItsTimeLimitLeavesNothingBehind) {
  auto relayed = relayed_spec();
  ASSERT_TRUE(relay);
  auto lease = env.run(connect_leased(env.pool, relayed, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  SshConnection handle = lease->connection()->handle();
  relay->stall(true);
  SystemClock real;
  for (int round = 0; round < 3; ++round) {
    auto cut_short = env.run(with_timeout(real, std::chrono::milliseconds(50), handle.open_session()));
    EXPECT_FALSE(cut_short) << "the open finished through a stalled relay";
  }
  relay->stall(false);
  env.run(handle.disconnect(""));
  EXPECT_TRUE(handle.is_closed());
}

// A reader waits for its own channel's traffic: a busy neighbour on the
// same connection hands it nothing, and the connection's end still reaches
// it at once.
TEST_F(ChannelTest, AWaitingReaderSkipsItsNeighboursTrafficAndHearsTheConnectionEnd) {
  auto relayed = relayed_spec();
  ASSERT_TRUE(relay);
  auto quiet = env.run(open_session_channel(env.pool, relayed, env.context));
  ASSERT_TRUE(quiet) << quiet.error().message();
  ASSERT_TRUE(env.run(quiet->channel.request_exec("sleep 60")));
  auto read_once = [](Channel& channel) -> asio::awaitable<tl::expected<std::size_t, CoreError>> {
    std::vector<std::byte> buffer(4096);
    co_return co_await channel.read_some(buffer);
  };
  auto waiting = env.start(read_once(quiet->channel));

  auto busy = env.run(open_session_channel(env.pool, relayed, env.context));
  ASSERT_TRUE(busy) << busy.error().message();
  auto output = env.run(run_command(busy->channel, "head -c 3000000 /dev/zero"));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out.size(), 3'000'000u);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  relay->cut();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the reader missed the end";
  auto ended = waiting.get();
  EXPECT_TRUE(!ended || *ended == 0u) << *ended << " bytes from a channel that sent none";
}

// A task that lives with the connection (a terminal's, a relay, a probe)
// runs on the connection's owner loop and makes its calls in place: no
// hand-over, so no thread is woken for them. A hand-over would cost a
// wake-up (a futex call or a reactor interrupt) and a sleep of the woken
// thread per call, which shows as the process's voluntary context switches.
// The margin allows for the test thread's own wait and a stray packet.
TEST_F(ChannelTest, CallsFromATaskOnTheOwnerWakeNoOtherThread) {
  auto opened = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(env.run(opened->channel.request_exec("sleep 60")));
  constexpr int rounds = 200;
  auto calls = [](Channel& channel) -> asio::awaitable<long> {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (int n = 0; n < rounds; ++n) co_await channel.send_window();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    co_return after.ru_nvcsw - before.ru_nvcsw;
  };
  auto owner = opened->channel.owner_executor();
  ASSERT_TRUE(owner);
  auto switches = asio::co_spawn(owner, calls(opened->channel), asio::use_future);
  ASSERT_EQ(switches.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_LE(switches.get(), rounds / 10) << "voluntary context switches for " << rounds << " calls";
}

// A read that waits for a marker is woken by the marker (however the packets
// cut it), by a full buffer or by the end of the output, and not by each
// packet before them: its first read then holds everything up to there.
asio::awaitable<void> read_until_marker(Channel& channel, std::size_t size, OneShot<std::string>::Sender done) {
  std::string buffer(size, '\0');
  auto n = co_await channel.read_some_until(std::as_writable_bytes(std::span(buffer.data(), buffer.size())), "END");
  done.send(n ? buffer.substr(0, *n) : "error: " + n.error().message());
}

asio::awaitable<std::string> first_read_until_marker(Channel& channel, std::size_t size) {
  auto [sender, receiver] = OneShot<std::string>::channel();
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, read_until_marker(channel, size, std::move(sender)), asio::detached);
  // The reader runs first, up to its wait; only then does the output start.
  co_await asio::post(executor, asio::use_awaitable);
  if (!co_await channel.write_all(std::string_view("go\n"))) co_return "error: the go was not sent";
  auto first = co_await receiver.recv(asio::use_awaitable);
  co_return first ? *first : "error: no read";
}

TEST_F(ChannelTest, AReadUntilAMarkerWaitsForItAFullBufferOrTheEnd) {
  struct Case {
    const char* output;  // shell commands, each pause a packet of its own
    std::size_t buffer;
    std::string first_read;
  };
  const std::vector<Case> cases{
      {"printf 'a\\n'; sleep 0.3; printf 'b\\nEND\\n'; exec sleep 60", 64, "a\nb\nEND\n"},
      {"printf 'a\\n'; sleep 0.3; printf 'bE'; sleep 0.3; printf 'ND\\n'; exec sleep 60", 64, "a\nbEND\n"},
      {"printf 'a\\n'; sleep 0.3; printf 'bcdefgh'; exec sleep 60", 8, "a\nbcdefg"},
      {"printf 'a\\n'; sleep 0.3; printf 'b\\n'", 64, "a\nb\n"},
  };
  for (const Case& c : cases) {
    auto opened = env.run(open_session_channel(env.pool, spec, env.context));
    ASSERT_TRUE(opened) << opened.error().message();
    Channel& channel = opened->channel;
    ASSERT_TRUE(env.run(channel.request_exec(std::string("read go; ") + c.output)));
    auto read = asio::co_spawn(channel.owner_executor(), first_read_until_marker(channel, c.buffer), asio::use_future);
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the read was never woken: " << c.output;
      env.run(channel.close());  // ends the read, which still uses the channel
    }
    EXPECT_EQ(read.get(), c.first_read) << c.output;
  }
}

// A channel dropped once the runtime has stopped leaves its release queued
// on the connection's loop, and the runtime's end drops that release unrun.
// Whichever goes last, the channel or the connection, the connection must
// not touch the freed channel (AddressSanitizer sees it if it does).
TEST_F(ChannelTest, AChannelDroppedAfterTheRuntimeStoppedEndsWithIt) {
  for (const bool connection_first : {false, true}) {
    SCOPED_TRACE(connection_first ? "connection given up first" : "channel dropped first");
    auto runtime = std::make_unique<Runtime>(1);
    auto pool = ConnectionPool::create(runtime->executor(), env.clock);
    runtime->start();
    auto opened = asio::co_spawn(runtime->executor(), open_session_channel(pool, spec, env.context), asio::use_future);
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto channel = opened.get();
    ASSERT_TRUE(channel) << channel.error().message();
    runtime->stop();
    if (connection_first) pool.reset();
    { SessionChannel dropped = std::move(*channel); }
    pool.reset();
    runtime.reset();
  }
}

TEST_F(ChannelTest, RefusedChannelOpensCarryTheServersReason) {
  auto lease = env.run(connect_leased(env.pool, spec, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  auto closed_port = pick_free_port("127.0.0.1");
  ASSERT_TRUE(closed_port);
  auto refused = env.run(lease->connection()->handle().open_direct_tcpip("127.0.0.1", *closed_port, "127.0.0.1", 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, 2u) << refused.error().text;  // connect failed
  // The server's own words, without the library's channel number and code.
  EXPECT_EQ(refused.error().text, "Connection refused");

  auto strict = start_keyed_sshd({.forwarding = false});
  ASSERT_TRUE(strict) << strict.error();
  env.trust(strict->endpoint());
  auto strict_lease = env.run(connect_leased(env.pool, spec_for(strict->endpoint(), "strict"), env.context));
  ASSERT_TRUE(strict_lease) << strict_lease.error().message();
  auto prohibited =
      env.run(strict_lease->connection()->handle().open_direct_tcpip("127.0.0.1", sshd->port(), "127.0.0.1", 0));
  ASSERT_FALSE(prohibited);
  EXPECT_EQ(prohibited.error().reason, 1u) << prohibited.error().text;  // administratively prohibited
  EXPECT_FALSE(prohibited.error().text.empty());
  EXPECT_EQ(prohibited.error().text.find("error ("), std::string::npos) << prohibited.error().text;
  EXPECT_EQ(prohibited.error().text.find("channel "), std::string::npos) << prohibited.error().text;
  // The connection itself carries on.
  auto session = env.run(strict_lease->connection()->handle().open_session());
  EXPECT_TRUE(session) << session.error().text;
}

// The owner reads the socket in large blocks and hands the library the
// packets they complete; a block that holds the server's key re-exchange and
// packets under the new keys behind it must still come through whole. The
// server re-keys after every megabyte.
TEST_F(ChannelTest, ABulkStreamComesThroughWholeAcrossKeyReExchanges) {
  auto rekeying = start_keyed_sshd({.extra_config = {"RekeyLimit 1M"}});
  ASSERT_TRUE(rekeying) << rekeying.error();
  env.trust(rekeying->endpoint());
  auto target = spec_for(rekeying->endpoint(), "rekeying");
  auto opened = env.run(open_session_channel(env.pool, target, env.context));
  ASSERT_TRUE(opened) << opened.error().message();
  auto output = env.run(run_command(opened->channel, "seq 1 2000000"));
  ASSERT_TRUE(output) << output.error().message() << rekeying->log();
  std::string expected;
  for (int i = 1; i <= 2'000'000; ++i) {
    expected += std::to_string(i);
    expected += '\n';
  }
  ASSERT_EQ(output->out.size(), expected.size());
  EXPECT_TRUE(output->out == expected) << "the stream differs at byte "
                                       << std::mismatch(output->out.begin(), output->out.end(), expected.begin()).first -
                                              output->out.begin();
}

}  // namespace
}  // namespace qor::test
