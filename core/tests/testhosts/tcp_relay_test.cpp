#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/keys.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/ssh_client.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Direction = TcpRelay::Direction;

// A plain client socket, to see exactly when bytes arrive.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // What arrives within `wait`; empty when nothing did. closed() tells
  // whether the peer ended the connection.
  std::string read(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The key and the server are made once for the suite, as no test changes
// them; each test has a relay of its own.
class TcpRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = make_key();
    if (!made) {
      start_error_ = made.error();
      return;
    }
    key_ = *made;
    auto host = SshdHost::start({.authorized_keys = {key_.public_text}});
    if (!host) {
      start_error_ = host.error();
      return;
    }
    host_.emplace(std::move(*host));
  }
  static void TearDownTestSuite() { host_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(host_) << start_error_;
    auto relay = TcpRelay::start(host_->host(), host_->port());
    ASSERT_TRUE(relay) << relay.error();
    relay_.emplace(std::move(*relay));
  }

  Endpoint relayed() const { return host_->endpoint().via(relay_->host(), relay_->port()); }

  static inline KeyPair key_;
  static inline std::optional<SshdHost> host_;
  static inline std::string start_error_;
  std::optional<TcpRelay> relay_;
};

TEST_F(TcpRelayTest, CarriesAnSshSessionAndCountsBytes) {
  auto result = ssh_run(relayed(), {.identity = key_.private_path}, "head -c 100000 /dev/zero");
  ASSERT_TRUE(result.ok()) << result.describe() << host_->log();
  EXPECT_EQ(result.out.size(), 100000u);
  EXPECT_EQ(relay_->connections_accepted(), 1u);
  // The relay counts a write once it has gone out, on its own thread, so the
  // client can have read the bytes and ended before the count is in; the
  // counts are whole once the connection has closed.
  ASSERT_TRUE(wait_until([&] { return relay_->connections_open() == 0; }, 30s));
  EXPECT_GT(relay_->bytes(Direction::to_client), 100000u);
  EXPECT_GT(relay_->bytes(Direction::to_server), 1000u);
}

TEST_F(TcpRelayTest, CutDropsCurrentConnectionsOnly) {
  // The shared server has ended the sessions of the tests before, so its
  // tree grows only with this one's.
  ASSERT_TRUE(wait_until([&] { return process_tree(host_->pid()).size() == 1; }, 30s)) << host_->log();
  auto known_hosts = host_->folder() / "relay_known_hosts";
  ASSERT_TRUE(write_file(known_hosts, relayed().known_hosts()));
  auto client = Process::spawn({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                "UserKnownHostsFile=" + known_hosts.string(), "-o", "IdentitiesOnly=yes", "-i",
                                key_.private_path.string(), "-p", std::to_string(relay_->port()),
                                host_->user() + "@127.0.0.1", "sleep 60"});
  ASSERT_TRUE(client) << client.error();
  // Wait until the session's shell runs, so the cut hits a live session.
  ASSERT_TRUE(wait_until([&] { return process_tree(host_->pid()).size() >= 3; }, 30s)) << host_->log();
  EXPECT_EQ(relay_->connections_open(), 1u);

  relay_->cut();
  EXPECT_TRUE(wait_until([&] { return !client->running(); }, 30s));
  EXPECT_EQ(client->exit_code(), 255);
  EXPECT_TRUE(wait_until([&] { return relay_->connections_open() == 0; }, 30s));

  auto after = ssh_run(relayed(), {.identity = key_.private_path}, "echo again");
  EXPECT_EQ(after.out, "again\n") << after.describe();
}

TEST_F(TcpRelayTest, DelayIsAddedPerDirection) {
  struct Case {
    std::chrono::milliseconds to_server;
    std::chrono::milliseconds to_client;
  };
  for (const auto& c : {Case{0ms, 150ms}, Case{150ms, 0ms}, Case{100ms, 50ms}}) {
    SCOPED_TRACE(std::to_string(c.to_server.count()) + "ms up, " + std::to_string(c.to_client.count()) + "ms down");
    relay_->set_delay(Direction::to_server, c.to_server);
    relay_->set_delay(Direction::to_client, c.to_client);
    auto start = Clock::now();
    RawClient raw(relay_->port());
    ASSERT_TRUE(raw.connected());
    // The server speaks first: its banner only crosses the downward leg.
    auto banner = raw.read(30s);
    EXPECT_EQ(banner.rfind("SSH-2.0-", 0), 0u) << banner;
    EXPECT_GE(Clock::now() - start, c.to_client);
    // Its key exchange offer follows our banner: a full round trip.
    auto sent = Clock::now();
    raw.send("SSH-2.0-relay_test\r\n");
    auto offer = raw.read(30s);
    EXPECT_FALSE(offer.empty());
    EXPECT_GE(Clock::now() - sent, c.to_server + c.to_client);
  }

  // A login takes at least two round trips (versions, then key exchange).
  relay_->set_delay(Direction::to_server, 100ms);
  relay_->set_delay(Direction::to_client, 100ms);
  auto start = Clock::now();
  auto result = ssh_run(relayed(), {.identity = key_.private_path}, "true");
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_GE(Clock::now() - start, 400ms);
}

TEST_F(TcpRelayTest, StallHoldsBytesUntilReleased) {
  relay_->stall(true);
  RawClient raw(relay_->port());
  ASSERT_TRUE(raw.connected());
  EXPECT_EQ(raw.read(300ms), "");
  EXPECT_FALSE(raw.closed());
  EXPECT_EQ(relay_->bytes(Direction::to_client), 0u);
  relay_->stall(false);
  EXPECT_EQ(raw.read(30s).rfind("SSH-2.0-", 0), 0u);
  // Counted once the relay's write completes, which may be just after the
  // bytes arrive.
  EXPECT_TRUE(wait_until([&] { return relay_->bytes(Direction::to_client) > 0; }, 30s));

  // A stalled login neither fails nor finishes until released.
  relay_->stall(true);
  auto known_hosts = host_->folder() / "relay_known_hosts";
  ASSERT_TRUE(write_file(known_hosts, relayed().known_hosts()));
  auto client = Process::spawn({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                "UserKnownHostsFile=" + known_hosts.string(), "-o", "IdentitiesOnly=yes", "-i",
                                key_.private_path.string(), "-p", std::to_string(relay_->port()),
                                host_->user() + "@127.0.0.1", "true"});
  ASSERT_TRUE(client);
  EXPECT_FALSE(wait_until([&] { return !client->running(); }, 500ms));
  relay_->stall(false);
  EXPECT_TRUE(wait_until([&] { return !client->running(); }, 30s));
  EXPECT_EQ(client->exit_code(), 0);
}

// A refusing relay is a host whose port is closed: new connections are
// refused while the open one goes on, also after every connection has
// ended, and it listens on the same port again when told.
TEST_F(TcpRelayTest, RefuseClosesThePortButNotTheOpenConnections) {
  RawClient open(relay_->port());
  ASSERT_TRUE(open.connected());
  EXPECT_EQ(open.read(30s).rfind("SSH-2.0-", 0), 0u);
  relay_->refuse(true);
  EXPECT_FALSE(accepts_connections("127.0.0.1", relay_->port()));
  open.send("SSH-2.0-relay_test\r\n");
  EXPECT_FALSE(open.read(30s).empty()) << "the open connection stopped too";
  relay_->cut();
  EXPECT_TRUE(wait_until([&] { return relay_->connections_open() == 0; }, 30s));
  EXPECT_FALSE(accepts_connections("127.0.0.1", relay_->port()));

  relay_->refuse(false);
  auto after = ssh_run(relayed(), {.identity = key_.private_path}, "echo again");
  EXPECT_EQ(after.out, "again\n") << after.describe();
}

TEST_F(TcpRelayTest, HeldCountsWhatAStallKeepsBack) {
  RawClient raw(relay_->port());
  ASSERT_TRUE(raw.connected());
  EXPECT_FALSE(raw.read(30s).empty());
  relay_->stall(true);
  raw.send("SSH-2.0-relay_test\r\n");
  EXPECT_TRUE(wait_until([&] { return relay_->held(Direction::to_server) == 20; }, 30s));
  EXPECT_EQ(relay_->held(Direction::to_client), 0u);
  relay_->stall(false);
  EXPECT_TRUE(wait_until([&] { return relay_->held(Direction::to_server) == 0; }, 30s));
}

// A cut armed for one direction waits for that side's next bytes, drops
// them and resets the connection: the other end never sees them.
TEST_F(TcpRelayTest, CutAtNextDropsTheNextBytesAndResetsTheirConnection) {
  for (const Direction direction : {Direction::to_server, Direction::to_client}) {
    const bool up = direction == Direction::to_server;
    SCOPED_TRACE(up ? "to the server" : "to the client");
    const std::uint64_t before = relay_->bytes(direction);
    // Up, the client speaks first once the server's greeting is through;
    // down, the greeting itself is what the cut takes.
    if (!up) relay_->cut_at_next(direction);
    RawClient raw(relay_->port());
    ASSERT_TRUE(raw.connected());
    if (up) {
      ASSERT_EQ(raw.read(30s).rfind("SSH-2.0-", 0), 0u);
      relay_->cut_at_next(direction);
      raw.send("SSH-2.0-relay_test\r\n");
    }
    EXPECT_EQ(raw.read(30s), "");
    EXPECT_TRUE(raw.closed());
    EXPECT_TRUE(wait_until([&] { return relay_->connections_open() == 0; }, 30s));
    EXPECT_EQ(relay_->bytes(direction), before);
  }
  // Armed once: the next connection is relayed as usual.
  auto after = ssh_run(relayed(), {.identity = key_.private_path}, "echo again");
  EXPECT_EQ(after.out, "again\n") << after.describe();
}

TEST_F(TcpRelayTest, StopClosesConnections) {
  RawClient raw(relay_->port());
  ASSERT_TRUE(raw.connected());
  EXPECT_FALSE(raw.read(30s).empty());
  relay_->stop();
  raw.read(30s);
  EXPECT_TRUE(raw.closed());
  EXPECT_FALSE(accepts_connections("127.0.0.1", relay_->port()));
}

TEST(TcpRelay, RefusedTargetClosesTheClient) {
  auto port = pick_free_port("127.0.0.1");
  ASSERT_TRUE(port);
  auto relay = TcpRelay::start("127.0.0.1", *port);
  ASSERT_TRUE(relay) << relay.error();
  RawClient raw(relay->port());
  ASSERT_TRUE(raw.connected());
  raw.read(30s);
  EXPECT_TRUE(raw.closed());
}

TEST(TcpRelay, StaysOnLoopback) {
  EXPECT_FALSE(TcpRelay::start("192.0.2.1", 22));
  EXPECT_FALSE(TcpRelay::start("127.0.0.1", 22, "0.0.0.0"));
  EXPECT_TRUE(TcpRelay::start("127.0.0.1", 22, "127.0.0.5"));
}

}  // namespace
}  // namespace qor::test
