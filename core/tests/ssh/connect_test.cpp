#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <thread>


#include "ssh_fixture.hpp"
#include "support/dropbear_host.hpp"
#include "support/keys.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

struct Server {
  std::string name;
  Endpoint endpoint;
  std::function<std::string()> log;
};

class ConnectTest : public ::testing::Test {
 protected:
  SshEnv env;
};

// Both an OpenSSH and a Dropbear server: connect, log in, run a command on a
// session channel, and record the server's host key.
TEST_F(ConnectTest, ConnectsLogsInAndRunsACommandOnOpenSshAndDropbear) {
  std::vector<Server> servers;
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  servers.push_back({"sshd", sshd->endpoint(), [&] { return sshd->log(); }});
  std::optional<DropbearHost> dropbear;
  if (!DropbearHost::unavailable_reason()) {
    auto started = DropbearHost::start({.authorized_keys = {user_key().public_text}});
    ASSERT_TRUE(started) << started.error();
    dropbear.emplace(std::move(*started));
    servers.push_back({"dropbear", dropbear->endpoint(), [&] { return dropbear->log(); }});
  }

  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    env.trust(server.endpoint);
    auto spec = spec_for(server.endpoint, server.name);
    auto output = env.run([&]() -> asio::awaitable<tl::expected<CommandOutput, CoreError>> {
      auto opened = co_await open_session_channel(env.pool, spec, env.context);
      if (!opened) co_return tl::make_unexpected(opened.error());
      co_return co_await run_command(opened->channel, "echo hello; echo oops >&2; exit 3");
    }());
    ASSERT_TRUE(output) << output.error().message() << "\n" << server.log();
    EXPECT_EQ(output->out, "hello\n");
    EXPECT_EQ(output->err, "oops\n");
    EXPECT_EQ(output->code, 3u);

    auto pooled = env.pool->connections(spec.pool_key);
    ASSERT_EQ(pooled.size(), 1u);
    const auto& info = pooled.front()->info();
    EXPECT_EQ(info.key_type, "ssh-ed25519");
    EXPECT_EQ(info.fingerprint, keygen_fingerprint_of_line(server.endpoint.host_keys.front()));
    EXPECT_FALSE(info.rejection);
  }
}

TEST_F(ConnectTest, HostKeysThatAreNotTrustedAreRejectedWithTheirSentence) {
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  auto endpoint = sshd->endpoint();
  auto spec = spec_for(endpoint);
  const std::string pattern = "[127.0.0.1]:" + std::to_string(endpoint.port);

  auto unknown = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreError::Kind::HostKeyRejected);
  EXPECT_EQ(unknown.error().message(), "host key rejected: the host key for " + pattern + " was not accepted");

  // A different key on record for the pattern: the key has changed.
  auto other = SshdHost::start();
  ASSERT_TRUE(other) << other.error();
  env.verifier->add_line(pattern + " " + other->host_keys().front());
  auto changed = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "host key rejected: the host key for " + pattern + " has changed and was not accepted");
  EXPECT_TRUE(env.pool->connections(spec.pool_key).empty());
}

// Trusts the key only after the server's login grace time has run out, as a
// user who leaves the host-key question open does; meanwhile the engine's
// clock moves on by the time the user took.
class SlowAnswer final : public HostKeyVerifier {
 public:
  SlowAnswer(std::shared_ptr<ManualClock> clock, std::chrono::milliseconds real_wait, Clock::duration took)
      : clock_(std::move(clock)), real_wait_(real_wait), took_(took) {}
  asio::awaitable<tl::expected<void, CoreError>> verify_host_key(const std::string&, std::uint16_t,
                                                                 const HostKey&) override {
    std::this_thread::sleep_for(real_wait_);
    clock_->advance(took_);
    co_return tl::expected<void, CoreError>{};
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::chrono::milliseconds real_wait_;
  Clock::duration took_;
};

TEST_F(ConnectTest, AServerThatGaveUpWaitingForTheHostKeyAnswerIsSaidToHaveDoneSo) {
  auto sshd = start_keyed_sshd({.extra_config = {"LoginGraceTime 1"}});
  ASSERT_TRUE(sshd) << sshd.error();
  auto spec = spec_for(sshd->endpoint());
  const std::string where = "127.0.0.1:" + std::to_string(sshd->endpoint().port);
  struct Case {
    std::string name;
    Clock::duration took;
    bool blamed;
  } cases[] = {
      {"the user took half a minute", std::chrono::seconds(30), true},
      // A quick answer cannot be what the server gave up on.
      {"the check was quick", std::chrono::milliseconds(200), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshContext context = env.context;
    context.host_keys = std::make_shared<SlowAnswer>(env.manual, std::chrono::milliseconds(2500), c.took);
    auto failed = env.run(connect_new(env.pool, spec, context));
    ASSERT_FALSE(failed);
    const std::string blamed = "connection error: " + where +
                               ": the server closed the connection while Qorvane waited for the answer about its host "
                               "key (a server allows only so long to log in); connect again";
    EXPECT_EQ(failed.error().message() == blamed, c.blamed) << failed.error().message();
    EXPECT_FALSE(env.pool->has_connection(spec.pool_key));
  }
}

TEST_F(ConnectTest, TransportFailuresNameTheAddressAndPort) {
  auto port = pick_free_port("127.0.0.1");
  ASSERT_TRUE(port) << port.error();
  struct Case {
    std::string address;
    std::uint16_t port;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1", *port, "connection error: 127.0.0.1:" + std::to_string(*port) + ": Connection refused"},
      // A reserved name that no resolver knows.
      {"no-such-host.invalid", 22, "connection error: no-such-host.invalid:22: could not resolve to any address"},
  };
  for (const auto& c : cases) {
    ConnectSpec spec;
    spec.pool_key = "host:x";
    spec.label = "unreachable";
    spec.address = c.address;
    spec.port = c.port;
    spec.username = "nobody";
    auto failed = env.run(connect_new(env.pool, spec, env.context));
    ASSERT_FALSE(failed) << c.address;
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::Connection) << c.address;
    EXPECT_EQ(failed.error().message(), c.error);
    EXPECT_FALSE(env.pool->has_connection(spec.pool_key));
  }
}

TEST_F(ConnectTest, FailedLoginLeavesNothingPooled) {
  auto sshd = SshdHost::start();  // no key accepted
  ASSERT_TRUE(sshd) << sshd.error();
  env.trust(sshd->endpoint());
  auto spec = spec_for(sshd->endpoint());
  auto failed = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::AuthFailed);
  EXPECT_EQ(failed.error().message(), "authentication failed: target did not accept any available authentication method");
  EXPECT_FALSE(env.pool->has_connection(spec.pool_key));

  spec.username.clear();
  auto no_user = env.run(connect_new(env.pool, spec, env.context));
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().message(), "no username is set for target (set one on the host or its group)");
}

// A server whose only algorithms in one slot are ones this client never
// offers cannot be reached, whichever slot it is.
TEST_F(ConnectTest, NoCommonAlgorithmIsReportedWithTheLabel) {
  // (A MAC is only negotiated for a cipher without its own authentication,
  // hence the cipher in the MAC case.)
  const std::vector<std::vector<std::string>> cases{{"KexAlgorithms diffie-hellman-group14-sha1"},
                                                    {"Ciphers aes128-cbc"},
                                                    {"Ciphers aes128-ctr", "MACs hmac-sha1"}};
  for (const auto& lines : cases) {
    SCOPED_TRACE(lines.back());
    auto sshd = start_keyed_sshd({.extra_config = lines});
    ASSERT_TRUE(sshd) << sshd.error();
    env.trust(sshd->endpoint());
    auto failed = env.run(connect_new(env.pool, spec_for(sshd->endpoint(), "picky"), env.context));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "connection error: picky: no common key exchange or cipher algorithm")
        << sshd->log();
  }
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// A listener whose accept queue is full: further connects hang in SYN_SENT.
struct BlackHole {
  int listener = -1;
  std::vector<int> fillers;
  std::uint16_t port = 0;

  BlackHole() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    for (int i = 0; i < 2; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(fd);
    }
    ::usleep(100 * 1000);
  }
  ~BlackHole() {
    for (int fd : fillers) ::close(fd);
    ::close(listener);
  }
};

TEST(ConnectTimeLimits, ATcpConnectThatHangsTimesOutAfterFifteenSeconds) {
  SshEnv env;
  BlackHole hole;
  ConnectSpec spec;
  spec.pool_key = "host:hole";
  spec.label = "hole";
  spec.address = "127.0.0.1";
  spec.port = hole.port;
  spec.username = "nobody";
  auto future = env.start(connect_new(env.pool, spec, env.context));
  // The connect's time limit, the only timer yet, is set before the clock
  // moves.
  ASSERT_TRUE(wait_until([&] { return env.manual->sleeper_count() == 1; }, std::chrono::seconds(60)));
  // Nothing happens in real time: only the clock ends the wait.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(env.advance_until_ready(future, std::chrono::seconds(5), 10));
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "connection error: timed out connecting to 127.0.0.1:" + std::to_string(hole.port));
}

TEST(ConnectTimeLimits, AServerThatNeverCompletesTheHandshakeTimesOut) {
  SshEnv env;
  auto sshd = start_keyed_sshd();
  ASSERT_TRUE(sshd) << sshd.error();
  auto relay = TcpRelay::start(sshd->host(), sshd->port());
  ASSERT_TRUE(relay) << relay.error();
  relay->stall(true);
  auto endpoint = sshd->endpoint().via(relay->host(), relay->port());
  env.trust(endpoint);
  auto future = env.start(connect_new(env.pool, spec_for(endpoint), env.context));
  // The handshake's limit counts from its start, which the client's first
  // bytes (held by the relay) follow: the clock moves only after that.
  ASSERT_TRUE(wait_until([&] { return relay->held(TcpRelay::Direction::to_server) > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // 659 s are not enough...
  for (int i = 0; i < 659; i += 60) env.manual->advance(std::chrono::seconds(std::min(60, 659 - i)));
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // ... 660 are.
  ASSERT_TRUE(env.advance_until_ready(future, std::chrono::seconds(1), 20));
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "connection error: 127.0.0.1:" + std::to_string(relay->port()) +
                                          " did not complete the SSH handshake");
}

}  // namespace
}  // namespace qor::test
