#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ssh_fixture.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

class ExecCloseTest : public KeyedSshdTest<SshEnv> {};

// Reads a channel flat out until told to stop; keeps the connection and the
// runtime busy with arrivals the whole time.
asio::awaitable<int> drain(Channel channel, std::atomic<bool>& stop, std::atomic<std::uint64_t>& bytes) {
  while (!stop.load()) {
    auto message = co_await channel.next_message();
    if (!message || message->kind == ChannelMessage::Kind::close) co_return 0;
    bytes += message->bytes.size();
  }
  co_return 0;
}

// Short commands, one after another on several tasks at once, each one's
// exec round trip (open, exec, wait for the close) on the same connection as
// a channel that streams without pause. The waiters read nothing: a command
// may leave output behind (a shell's warning on stderr is enough), and the
// server's close must reach its waiter all the same. A close that never
// reaches its waiter leaves that task stuck for ever, which shows here as
// the tasks not finishing.
TEST_F(ExecCloseTest, ShortCommandsCloseBesideAFloodOnTheSameConnection) {
  constexpr int kTasks = 4;
  constexpr auto kStretch = 3s;
  // What the commands leave unread: nothing, a line of output, a line on
  // stderr, both.
  const std::vector<std::string> commands{"true", "echo done", "echo 'warning: something' >&2",
                                          "echo done; echo warning >&2"};

  auto flood = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(flood) << flood.error().message();
  ASSERT_TRUE(env.run(flood->channel.request_exec("cat /dev/zero")));
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> flooded{0};
  auto flood_done = env.start(drain(std::move(flood->channel), stop, flooded));

  std::atomic<int> rounds{0};
  std::atomic<int> in_wait{0};
  const auto until = std::chrono::steady_clock::now() + kStretch;
  auto round_trips = [&](std::size_t first) -> asio::awaitable<std::string> {
    for (std::size_t i = first; std::chrono::steady_clock::now() < until; ++i) {
      const std::string& command = commands[i % commands.size()];
      auto opened = co_await open_session_channel(env.pool, spec, env.context);
      if (!opened) co_return "open: " + opened.error().message();
      auto started = co_await opened->channel.request_exec(command);
      if (!started) co_return "exec: " + started.error().message();
      ++in_wait;
      auto status = co_await opened->channel.wait_closed();
      --in_wait;
      if (!status) co_return command + ": " + status.error().message();
      if (status->code != 0u) co_return command + ": exit status missing or not 0";
      ++rounds;
    }
    co_return std::string();
  };
  std::vector<std::future<std::string>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(env.start(round_trips(static_cast<std::size_t>(i))));

  // A round takes milliseconds; a stuck one never ends. Past the stretch,
  // allow a generous margin before calling it stuck.
  const auto deadline = until + 10s;
  bool stuck = false;
  for (auto& task : tasks) {
    if (task.wait_until(deadline) != std::future_status::ready) stuck = true;
  }
  const int stuck_waiters = in_wait.load();
  stop = true;
  if (stuck) {
    // Ending the connection wakes every waiter with an error, so that the
    // tasks end before the runtime does.
    env.run([](std::shared_ptr<ConnectionPool> pool) -> asio::awaitable<int> {
      co_await pool->close_all();
      co_return 0;
    }(env.pool));
  }
  for (auto& task : tasks) {
    ASSERT_EQ(task.wait_for(60s), std::future_status::ready);
    const auto failure = task.get();
    if (!stuck) {
      EXPECT_EQ(failure, "");
    }
  }
  ASSERT_EQ(flood_done.wait_for(60s), std::future_status::ready);

  EXPECT_FALSE(stuck) << stuck_waiters << " exec round trip(s) never saw their channel close; " << rounds.load()
                      << " completed";
  EXPECT_GT(rounds.load(), kTasks) << "too few rounds to mean anything";
  EXPECT_GT(flooded.load(), 0u) << "the flood never ran";
}

// What the server reported of the command's end comes back with the close,
// whether or not its output was read.
TEST_F(ExecCloseTest, TheCloseCarriesTheEndOfTheCommandWithOutputLeftUnread) {
  struct Case {
    std::string command;
    std::optional<std::uint32_t> code;
    std::optional<std::string> signal;
  };
  const std::vector<Case> cases{
      {"echo out; exit 3", 3u, std::nullopt},
      {"echo err >&2; exit 0", 0u, std::nullopt},
      {"echo out; echo err >&2; kill -KILL $$", std::nullopt, "KILL"},
  };
  for (const auto& c : cases) {
    auto opened = env.run(open_session_channel(env.pool, spec, env.context));
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(env.run(opened->channel.request_exec(c.command)));
    auto status = env.run(opened->channel.wait_closed(), 10s);
    ASSERT_TRUE(status) << c.command << ": " << status.error().message();
    EXPECT_EQ(status->code, c.code) << c.command;
    EXPECT_EQ(status->signal, c.signal) << c.command;
  }
}

}  // namespace
}  // namespace qor::test
