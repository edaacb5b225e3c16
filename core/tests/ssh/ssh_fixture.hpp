#pragma once

// Shared pieces of the SSH layer's tests: a running runtime, a way to run a
// coroutine to its end from the test thread, and contexts for the test
// servers. The servers themselves, the user key and the suite fixtures are
// in support/keyed_sshd.hpp.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/endpoint.hpp"
#include "support/keyed_sshd.hpp"

namespace qor::test {

// Time in these tests is a manual clock: idle closes, keepalives and time
// limits happen only when a test moves it on, and at the end the clock is
// moved far ahead so that every pending countdown ends before the runtime
// stops (a coroutine still waiting then would be lost with the runtime).
struct SshEnv {
  SshEnv() : runtime(2) {
    manual = std::make_shared<ManualClock>();
    clock = manual;
    pool = ConnectionPool::create(runtime.executor(), clock);
    verifier = std::make_shared<KnownHostsVerifier>("");
    login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(user_key().private_text));
    context.host_keys = verifier;
    context.login = login;
    context.keepalive = std::chrono::seconds(15);
    runtime.start();
  }
  ~SshEnv() {
    // Connections go before the runtime that drives them.
    run([](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
      co_await p->close_all();
      co_return 0;
    }(pool));
    pool.reset();
    // The runtime ends when its work is done; meanwhile the clock keeps
    // moving, so that every countdown (and one started by a task a countdown
    // woke) ends. Work that waits on something else is dropped after a
    // short while, as the runtime's stop drops it.
    std::atomic<bool> joined{false};
    std::thread mover([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!joined.load()) {
        manual->advance(std::chrono::hours(1));
        if (std::chrono::steady_clock::now() > give_up) {
          runtime.stop();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    runtime.join();
    joined.store(true);
    mover.join();
    runtime.stop();
  }

  void trust(const Endpoint& endpoint) { verifier->add_line(endpoint.known_hosts_line()); }

  // Runs the coroutine on the runtime and waits for it (bounded; a hang
  // fails the test instead of blocking the binary).
  template <typename T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto future = asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish within " << limit.count() << " s";
      std::abort();
    }
    return future.get();
  }

  // Starts the coroutine and hands back its future.
  template <typename T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future);
  }

  // Moves the manual clock on in steps (with a short real pause between, so
  // that the woken tasks run) until the future is ready, at most max_steps
  // steps; then gives the work the last steps released a generous real time
  // to finish, as a busy machine may take seconds to run it.
  template <typename T>
  bool advance_until_ready(std::future<T>& future, Clock::duration step, int max_steps) {
    for (int i = 0; i < max_steps; ++i) {
      if (future.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return true;
      manual->advance(step);
    }
    return future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }

  Runtime runtime;
  // For the store and key work of logins, as the engine gives them; made
  // after the runtime, so it is joined before the runtime goes.
  std::shared_ptr<BlockingPool> blocking = std::make_shared<BlockingPool>(2);
  std::shared_ptr<ManualClock> manual;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<KnownHostsVerifier> verifier;
  std::shared_ptr<SecretAuthenticator> login;
  SshContext context;
};

// Reads a stream of the channel to its end.
inline asio::awaitable<tl::expected<std::string, CoreError>> read_all(Channel& channel,
                                                                      Channel::Stream stream = Channel::Stream::out) {
  std::string out;
  std::vector<std::byte> buffer(16384);
  for (;;) {
    auto n = co_await channel.read_some(buffer, stream);
    if (!n) co_return tl::make_unexpected(n.error());
    if (*n == 0) co_return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

struct CommandOutput {
  std::string out;
  std::string err;
  std::optional<std::uint32_t> code;
};

// Runs a command on an open session channel and collects its output: all
// of stdout, then stderr (they share one window, so this suits outputs well
// below it).
inline asio::awaitable<tl::expected<CommandOutput, CoreError>> run_command(Channel& channel, std::string command) {
  auto started = co_await channel.request_exec(command);
  if (!started) co_return tl::make_unexpected(started.error());
  CommandOutput output;
  auto out = co_await read_all(channel, Channel::Stream::out);
  if (!out) co_return tl::make_unexpected(out.error());
  auto err = co_await read_all(channel, Channel::Stream::err);
  if (!err) co_return tl::make_unexpected(err.error());
  auto status = co_await channel.wait_closed();
  if (!status) co_return tl::make_unexpected(status.error());
  output.out = std::move(*out);
  output.err = std::move(*err);
  output.code = status->code;
  co_return output;
}

}  // namespace qor::test
