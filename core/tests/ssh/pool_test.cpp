#include <gtest/gtest.h>

#include <thread>

#include "ssh_fixture.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// Lets tasks woken by the runtime or the clock reach their next wait.
void settle() { std::this_thread::sleep_for(100ms); }

bool eventually(const std::function<bool()>& condition) { return wait_until(condition, 5000ms); }

class PoolTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra_config = {}) {
    auto started = start_keyed_sshd({.extra_config = std::move(extra_config)});
    ASSERT_TRUE(started) << started.error();
    sshd.emplace(std::move(*started));
    env.trust(sshd->endpoint());
    spec = spec_for(sshd->endpoint());
  }

  // A relay in front of the server, trusted, and the connect settings that
  // reach the server through it.
  void start_relay() {
    auto started = TcpRelay::start(sshd->host(), sshd->port());
    ASSERT_TRUE(started) << started.error();
    relay.emplace(std::move(*started));
    auto endpoint = sshd->endpoint().via(relay->host(), relay->port());
    env.trust(endpoint);
    relayed = spec_for(endpoint, "relayed");
  }

  SshEnv env;
  std::optional<SshdHost> sshd;
  ConnectSpec spec;
  std::optional<TcpRelay> relay;
  ConnectSpec relayed;
};

TEST_F(PoolTest, ChannelsReuseTheLeasedConnectionAndLeasesAreCounted) {
  start();
  auto first = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(first) << first.error().message();
  auto second = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(second) << second.error().message();
  auto connection = first->lease.connection();
  EXPECT_EQ(second->lease.connection(), connection);
  EXPECT_EQ(connection->leases(), 2u);
  auto leased = env.run(connect_leased(env.pool, spec, env.context));
  ASSERT_TRUE(leased);
  EXPECT_EQ(leased->connection(), connection);
  EXPECT_EQ(connection->leases(), 3u);
  first = {};
  leased->release();
  EXPECT_EQ(connection->leases(), 1u);
  EXPECT_EQ(env.pool->connections(spec.pool_key).size(), 1u);
}

TEST_F(PoolTest, AnUnleasedConnectionClosesThirtySecondsAfterRegistration) {
  start();
  auto connection = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_TRUE(connection) << connection.error().message();
  settle();
  env.manual->advance(29s);
  settle();
  EXPECT_FALSE((*connection)->handle().is_closed());
  EXPECT_TRUE(env.pool->has_connection(spec.pool_key));
  env.manual->advance(1s);
  ASSERT_TRUE(eventually([&] { return (*connection)->handle().is_closed(); }));
  EXPECT_FALSE(env.pool->has_connection(spec.pool_key));
  EXPECT_TRUE(eventually([&] { return sshd->log().find(":11: idle") != std::string::npos; })) << sshd->log();
}

// Countdowns are not called off by a new lease: the first one, expiring
// while no lease is held, closes the connection.
TEST_F(PoolTest, AnEarlierCountdownClosesAConnectionLeasedAndReleasedMeanwhile) {
  start();
  auto connection = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_TRUE(connection) << connection.error().message();
  settle();
  env.manual->advance(10s);
  auto lease = PooledConnection::lease(env.pool, *connection);
  env.manual->advance(10s);
  lease.release();
  settle();
  env.manual->advance(10s);
  EXPECT_TRUE(eventually([&] { return (*connection)->handle().is_closed(); }));
}

TEST_F(PoolTest, ALeaseHeldAcrossTheCountdownKeepsTheConnection) {
  start();
  auto connection = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_TRUE(connection) << connection.error().message();
  auto lease = PooledConnection::lease(env.pool, *connection);
  settle();
  env.manual->advance(30s);
  settle();
  EXPECT_FALSE((*connection)->handle().is_closed());
  lease.release();
  settle();
  env.manual->advance(29s);
  settle();
  EXPECT_FALSE((*connection)->handle().is_closed());
  env.manual->advance(1s);
  EXPECT_TRUE(eventually([&] { return (*connection)->handle().is_closed(); }));
}

TEST_F(PoolTest, CloseAllEmptiesThePoolWhileLeasesKeepTheirObjects) {
  start();
  auto lease = env.run(connect_leased(env.pool, spec, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  env.run([](std::shared_ptr<ConnectionPool> pool) -> asio::awaitable<int> {
    co_await pool->close_all();
    co_return 0;
  }(env.pool));
  EXPECT_FALSE(env.pool->has_connection(spec.pool_key));
  EXPECT_TRUE(lease->connection()->handle().is_closed());
  // Removing a connection that is no longer listed changes nothing.
  env.pool->remove(lease->connection());
  EXPECT_TRUE(env.pool->connections("host:never-seen").empty());
}

// Closing the pool (the vault locks, the engine stops) ends the connects on
// their way too: one queued behind another to the same host fails at once,
// and one whose server answers only afterwards is disconnected rather than
// listed in a pool nobody will close again.
TEST_F(PoolTest, ConnectsUnderWayWhenThePoolClosesEndWithoutAConnection) {
  start();
  start_relay();
  if (HasFatalFailure()) return;
  relay->stall(true);
  auto connecting = env.start(connect_leased(env.pool, relayed, env.context));
  ASSERT_TRUE(eventually([&] { return relay->connections_accepted() == 1; }));
  auto queued = env.start(open_session_channel(env.pool, relayed, env.context));
  settle();

  env.run([](std::shared_ptr<ConnectionPool> pool) -> asio::awaitable<int> {
    co_await pool->close_all();
    co_return 0;
  }(env.pool));
  ASSERT_EQ(queued.wait_for(60s), std::future_status::ready) << "a queued connect still waits on a closed pool";
  auto second = queued.get();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("every connection was closed"), std::string::npos)
      << second.error().message();

  relay->stall(false);
  ASSERT_EQ(connecting.wait_for(60s), std::future_status::ready);
  auto first = connecting.get();
  ASSERT_FALSE(first) << "a connect finished after the pool closed was handed out";
  EXPECT_FALSE(env.pool->has_connection(relayed.pool_key));
  EXPECT_TRUE(eventually([&] { return relay->connections_open() == 0; }));
  // A connect begun after the close fails without reaching the server.
  auto late = env.run(connect_leased(env.pool, relayed, env.context));
  EXPECT_FALSE(late);
  EXPECT_EQ(relay->connections_accepted(), 1u);
}

// Holds the server's replies from the moment the login starts, so the login
// stays parked on a reply that does not come until the pool closes.
class StallingLogin final : public Authenticator {
 public:
  StallingLogin(std::shared_ptr<Authenticator> inner, TcpRelay& relay) : inner_(std::move(inner)), relay_(relay) {}
  asio::awaitable<tl::expected<void, CoreError>> login(SshConnection& connection, const ConnectSpec& spec) override {
    session = connection.core();
    relay_.stall(true);
    started.store(true);
    co_return co_await inner_->login(connection, spec);
  }
  std::atomic<bool> started{false};
  std::weak_ptr<void> session;

 private:
  std::shared_ptr<Authenticator> inner_;
  TcpRelay& relay_;
};

TEST_F(PoolTest, ALoginWaitingForTheServerEndsWhenThePoolCloses) {
  start();
  start_relay();
  if (HasFatalFailure()) return;
  auto login = std::make_shared<StallingLogin>(env.login, *relay);
  SshContext context = env.context;
  context.login = login;
  auto connecting = env.start(connect_leased(env.pool, relayed, context));
  ASSERT_TRUE(eventually([&] { return login->started.load(); }));
  settle();
  ASSERT_NE(connecting.wait_for(0s), std::future_status::ready);

  env.run([](std::shared_ptr<ConnectionPool> pool) -> asio::awaitable<int> {
    co_await pool->close_all();
    co_return 0;
  }(env.pool));
  ASSERT_EQ(connecting.wait_for(60s), std::future_status::ready) << "a login still waits on a closed pool";
  auto result = connecting.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("every connection was closed"), std::string::npos)
      << result.error().message();
  // Nothing holds the session any more: parked, it would have kept itself
  // alive through its own waiter.
  EXPECT_TRUE(eventually([&] { return login->session.expired(); }));
  relay->stall(false);
}

// The server allows one session per connection. OpenSSH refuses the second
// with "connect failed" (not with a session-limit reason), so the pool drops
// the connection for new channels and makes another; the channel already
// open on it goes on.
TEST_F(PoolTest, AConnectionThatRefusesASessionIsReplaced) {
  start({"MaxSessions 1"});
  auto first = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(first) << first.error().message();
  auto second = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_TRUE(second) << second.error().message() << sshd->log();
  EXPECT_NE(first->lease.connection(), second->lease.connection());
  EXPECT_NE(sshd->log().find("no more sessions"), std::string::npos) << sshd->log();
  auto pooled = env.pool->connections(spec.pool_key);
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_EQ(pooled.front(), second->lease.connection());
  EXPECT_FALSE(first->lease.connection()->full());
  auto output = env.run(run_command(first->channel, "echo still here"));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, "still here\n");
  // get_or_connect takes the oldest live connection of the key.
  auto oldest = env.run(get_or_connect(env.pool, spec, env.context));
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest, second->lease.connection());
}

TEST_F(PoolTest, AFirstChannelRefusedOnANewConnectionLeavesItPooled) {
  start({"MaxSessions 0"});
  auto refused = env.run(open_session_channel(env.pool, spec, env.context));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Connection);
  EXPECT_EQ(refused.error().message().rfind("connection error: could not open a shell channel: ", 0), 0u)
      << refused.error().message();
  EXPECT_TRUE(env.pool->has_connection(spec.pool_key));
}

TEST_F(PoolTest, ACutConnectionIsDroppedAndTheNextUseConnectsAgain) {
  start();
  start_relay();
  if (HasFatalFailure()) return;
  auto first = env.run(connect_leased(env.pool, relayed, env.context));
  ASSERT_TRUE(first) << first.error().message();
  relay->cut();
  ASSERT_TRUE(eventually([&] { return first->connection()->handle().is_closed(); }));
  EXPECT_FALSE(env.pool->has_connection(relayed.pool_key));
  auto again = env.run(open_session_channel(env.pool, relayed, env.context));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(again->lease.connection(), first->connection());
}

// Keepalives: a server that answers keeps the connection; one that goes
// silent is dropped on the fourth expiry in a row.
TEST_F(PoolTest, KeepalivesDetectASilentServer) {
  start();
  env.context.keepalive = 5s;
  start_relay();
  if (HasFatalFailure()) return;
  auto lease = env.run(connect_leased(env.pool, relayed, env.context));
  ASSERT_TRUE(lease) << lease.error().message();
  auto& handle = lease->connection()->handle();

  settle();
  for (int i = 0; i < 6; ++i) {
    env.manual->advance(5s);
    settle();
  }
  EXPECT_FALSE(handle.is_closed()) << "an answering server was dropped";

  // Every answer is in before the server goes silent: a keepalive whose
  // answer the relay then held would stay unanswered, and the connection
  // would go one expiry early. A round trip waits for the keepalive in
  // flight and then for an answer of its own.
  ASSERT_TRUE(env.run(handle.keepalive_round_trip()));
  relay->stall(true);
  for (int i = 0; i < 3; ++i) {
    env.manual->advance(5s);
    settle();
  }
  EXPECT_FALSE(handle.is_closed());
  env.manual->advance(5s);
  ASSERT_TRUE(eventually([&] { return handle.is_closed(); }));
  EXPECT_EQ(handle.close_reason(), "keepalive timeout");
  EXPECT_FALSE(env.pool->has_connection(relayed.pool_key));
  relay->stall(false);
}

}  // namespace
}  // namespace qor::test
