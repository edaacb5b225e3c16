// The channel reading a terminal session relies on: every message of the
// server in the order it came, nothing lost when a wait is given up, and a
// reader that pauses holding the server back.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qor/runtime/detail/race.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Kind = ChannelMessage::Kind;

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::data:
      return "data";
    case Kind::extended_data:
      return "extended";
    case Kind::eof:
      return "eof";
    case Kind::close:
      return "close";
    case Kind::exit_status:
      return "exit-status";
    case Kind::exit_signal:
      return "exit-signal";
  }
  return "?";
}

// The messages of the channel until it is gone, one line each; runs of data
// of one kind are joined.
asio::awaitable<std::vector<std::string>> read_messages(Channel& channel, std::size_t max_bytes = 64 * 1024) {
  std::vector<std::string> out;
  for (;;) {
    auto message = co_await channel.next_message(max_bytes);
    if (!message) co_return out;
    std::string line = kind_name(message->kind);
    if (message->kind == Kind::data || message->kind == Kind::extended_data) {
      if (!out.empty() && out.back().rfind(line + ":", 0) == 0) {
        out.back() += message->bytes;
        continue;
      }
      line += ":" + message->bytes;
    } else if (message->kind == Kind::exit_status) {
      line += ":" + std::to_string(message->exit_status);
    } else if (message->kind == Kind::exit_signal) {
      line += ":" + message->signal;
    }
    out.push_back(std::move(line));
  }
}

class SessionChannelTest : public KeyedSshdTest<SshEnv> {
 protected:
  std::vector<std::string> run(const std::string& command) {
    auto task = [this, command]() -> asio::awaitable<tl::expected<std::vector<std::string>, CoreError>> {
      auto opened = co_await open_session_channel(env.pool, spec, env.context);
      if (!opened) co_return tl::make_unexpected(opened.error());
      auto started = co_await opened->channel.request_exec(command);
      if (!started) co_return tl::make_unexpected(started.error());
      co_return co_await read_messages(opened->channel);
    };
    auto messages = env.run(task());
    EXPECT_TRUE(messages) << messages.error().message();
    return messages ? *messages : std::vector<std::string>{};
  }
};

// Standard output and standard error interleave as the program wrote them;
// the end of the command (which the server may report before or after the
// last output, as its child and its pipes finish) comes once, and the close
// comes last.
TEST_F(SessionChannelTest, MessagesComeInTheOrderTheyWereSent) {
  struct Case {
    std::string command;
    std::vector<std::string> output;
    std::string end;
  };
  const std::vector<Case> cases{
      {"printf one; sleep 0.3; printf two >&2; sleep 0.3; printf three; sleep 0.3; printf four >&2",
       {"data:one", "extended:two", "data:three", "extended:four"},
       "exit-status:0"},
      {"printf out; exit 7", {"data:out"}, "exit-status:7"},
      {"true", {}, "exit-status:0"},
      {"printf gone >&2; kill -TERM $$", {"extended:gone"}, "exit-signal:TERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto messages = run(c.command);
    std::vector<std::string> output;
    for (const auto& m : messages)
      if (m.rfind("data:", 0) == 0 || m.rfind("extended:", 0) == 0) output.push_back(m);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), c.end), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "eof"), 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "close");
  }
}

// A large output arrives whole in messages of at most the size asked for,
// however often a wait for the next one is given up half-way.
TEST_F(SessionChannelTest, AbandonedWaitsLoseNothing) {
  constexpr std::size_t kBytes = 3'000'000;
  static constexpr std::string_view kLetters = "a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D";
  struct Seen {
    std::string bytes;
    std::size_t largest = 0;
    int abandoned = 0;
  };
  auto task = [this]() -> asio::awaitable<tl::expected<Seen, CoreError>> {
    auto opened = co_await open_session_channel(env.pool, spec, env.context);
    if (!opened) co_return tl::make_unexpected(opened.error());
    auto& channel = opened->channel;
    // After each letter the command waits for a line, which the reader
    // sends only once a wait has found nothing and been given up: however
    // busy the machine, waits are abandoned between the letters, and on an
    // idle one within them too.
    auto started = co_await channel.request_exec(
        "for c in " + std::string(kLetters.begin(), kLetters.end()) +
        "; do head -c 100000 /dev/zero | tr '\\0' \"$c\"; read line; done");
    if (!started) co_return tl::make_unexpected(started.error());
    Seen seen;
    bool asked = false;
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      asio::steady_timer timer(executor, 1ms);
      auto waited = co_await detail::race(channel.next_message(4000), timer.async_wait(asio::use_awaitable));
      if (!waited) {
        ++seen.abandoned;
        if (!asked) {
          if (auto wrote = co_await channel.write_all("\n"); !wrote) co_return tl::make_unexpected(wrote.error());
          asked = true;
        }
        continue;
      }
      if (!*waited) break;
      if ((*waited)->kind == Kind::data) {
        seen.largest = std::max(seen.largest, (*waited)->bytes.size());
        seen.bytes += (*waited)->bytes;
        asked = false;
      }
    }
    co_return seen;
  };
  auto outcome = env.run(task());
  ASSERT_TRUE(outcome) << outcome.error().message();
  std::string expected;
  for (const char letter : kLetters)
    if (letter != ' ') expected.append(100'000, letter);
  ASSERT_EQ(outcome->bytes.size(), kBytes);
  EXPECT_TRUE(outcome->bytes == expected) << "the output came back altered";
  EXPECT_LE(outcome->largest, 4000u);
  EXPECT_GT(outcome->abandoned, 0);
}

// Until the reader asks for more, the server is held at the window.
TEST_F(SessionChannelTest, AReaderThatWaitsHoldsTheServerBack) {
  auto relay = TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto endpoint = sshd->endpoint().via(relay->host(), relay->port());
  env.trust(endpoint);
  auto opened = env.run(open_session_channel(env.pool, spec_for(endpoint, "relayed"), env.context));
  ASSERT_TRUE(opened) << opened.error().message();
  auto& channel = opened->channel;
  ASSERT_TRUE(env.run(channel.request_exec("head -c 8000000 /dev/zero")));
  auto first = env.run(channel.next_message());
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(relay->bytes(TcpRelay::Direction::to_client), 3'000'000u) << "the server sent beyond the window";

  auto rest = [&channel]() -> asio::awaitable<std::size_t> {
    std::size_t total = 0;
    for (;;) {
      auto message = co_await channel.next_message();
      if (!message) co_return total;
      if (message->kind == Kind::data) total += message->bytes.size();
    }
  };
  EXPECT_EQ(first->bytes.size() + env.run(rest()), 8'000'000u);
}

// A terminal asked for with no modes is the server's default terminal, and
// a channel whose connection is cut simply ends.
TEST_F(SessionChannelTest, ATerminalChannelEndsWhenItsConnectionIsCut) {
  auto relay = TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  auto endpoint = sshd->endpoint().via(relay->host(), relay->port());
  env.trust(endpoint);
  auto opened = env.run(open_session_channel(env.pool, spec_for(endpoint, "relayed"), env.context));
  ASSERT_TRUE(opened) << opened.error().message();
  auto& channel = opened->channel;
  auto terminal = env.run(channel.request_terminal("xterm-256color", 123, 45));
  ASSERT_TRUE(terminal) << terminal.error().message();
  EXPECT_TRUE(*terminal);
  ASSERT_TRUE(env.run(channel.request_exec("stty size; echo $TERM; sleep 60")));
  auto until = [&channel](std::string text) -> asio::awaitable<std::string> {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
      auto message = co_await channel.next_message();
      if (!message) break;
      seen += message->bytes;
    }
    co_return seen;
  };
  EXPECT_EQ(env.run(until("xterm-256color\r\n")), "45 123\r\nxterm-256color\r\n");
  EXPECT_FALSE(opened->lease.connection()->handle().is_closed());
  relay->cut();
  EXPECT_FALSE(env.run(channel.next_message()));
  EXPECT_TRUE(opened->lease.connection()->handle().is_closed());
}

}  // namespace
}  // namespace qor::test
