#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <mutex>

#include "ssh_fixture.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// Channels that the server opens for a remote forward reach the handler
// registered for this connection and port, with the originator's address.
TEST(ServerInitiatedChannels, ForwardedChannelsReachTheirHandlerOrAreClosed) {
  SshEnv env;
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  env.trust(sshd->endpoint());
  auto spec = spec_for(sshd->endpoint());
  auto lease = env.run(connect_leased(env.pool, spec, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  auto connection = lease->connection();
  auto port = env.run(connection->handle().listen_forward("127.0.0.1", 0));
  ASSERT_TRUE(port) << port.error().message();
  ASSERT_NE(*port, 0);

  struct Seen {
    std::mutex mutex;
    std::string originator;
    int count = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto executor = env.runtime.executor();
  // The handler answers "pong" to whatever it reads, in a task of its own.
  auto handler = std::make_shared<std::function<void(Channel, std::string, std::uint32_t)>>(
      [seen, executor](Channel channel, std::string originator, std::uint32_t) {
        {
          std::lock_guard lock(seen->mutex);
          seen->originator = originator;
          ++seen->count;
        }
        auto serve = [](Channel channel) -> asio::awaitable<void> {
          std::vector<std::byte> buffer(64);
          auto n = co_await channel.read_some(buffer);
          if (n && *n > 0) co_await channel.write_all(std::string_view("pong"));
          co_await channel.send_eof();
          co_await channel.close();
        };
        asio::co_spawn(asio::make_strand(executor), serve(std::move(channel)), asio::detached);
      });
  env.pool->add_remote_forward(connection->id(), *port, handler);

  auto exchange = [&]() -> std::string {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), *port}, ec);
    if (ec) return "connect: " + ec.message();
    asio::write(socket, asio::buffer(std::string("ping")), ec);
    std::string reply;
    char buffer[64];
    for (;;) {
      auto n = socket.read_some(asio::buffer(buffer), ec);
      if (ec) break;
      reply.append(buffer, n);
    }
    return reply;
  };
  EXPECT_EQ(exchange(), "pong");
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->originator, "127.0.0.1");
  }

  // Once the forward is gone, further channels are closed at once and the
  // connection goes on.
  env.pool->remove_remote_forward(connection->id(), *port);
  EXPECT_EQ(exchange(), "");
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->count, 1);
  }
  EXPECT_FALSE(connection->handle().is_closed());
  auto session = env.run(open_session_channel(env.pool, spec, env.context));
  EXPECT_TRUE(session) << session.error().message();

  // A forward registered under another connection's id does not match.
  env.pool->add_remote_forward(Uuid::v4(), *port, handler);
  EXPECT_EQ(exchange(), "");
  auto cancelled = env.run(connection->handle().cancel_forward("127.0.0.1", *port));
  EXPECT_TRUE(cancelled) << cancelled.error().message();
}

}  // namespace
}  // namespace qor::test
