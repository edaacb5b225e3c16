// Probes and scans of real servers on loopback: OpenSSH and Dropbear, a
// port that accepts and stays silent, a service that greets with another
// protocol, and a port nobody listens on. Then the results judged against
// known hosts and saved hosts.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "qor/discovery/probe.hpp"
#include "qor/discovery/scan.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/runtime/runtime.hpp"
#include "support/dropbear_host.hpp"
#include "support/net.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

// Accepts on a loopback port and answers every connection with an HTTP
// error, as a web server does to bytes it does not understand.
class Greeter {
 public:
  Greeter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        static constexpr char kReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(client, kReply, sizeof kReply - 1);
        ::close(client);
      }
    });
  }
  ~Greeter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct Servers {
  std::optional<test::SshdHost> sshd;
  std::optional<test::DropbearHost> dropbear;  // on 127.0.0.2
  std::optional<test::TcpRelay> silent;
  std::optional<Greeter> greeter;
  std::uint16_t unused = 0;
};

class ScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servers_ = new Servers;
    auto sshd = test::SshdHost::start();
    ASSERT_TRUE(sshd) << sshd.error();
    servers_->sshd.emplace(std::move(*sshd));
    if (!test::DropbearHost::unavailable_reason()) {
      auto dropbear = test::DropbearHost::start({.listen_address = "127.0.0.2"});
      ASSERT_TRUE(dropbear) << dropbear.error();
      servers_->dropbear.emplace(std::move(*dropbear));
    }
    auto relay = test::TcpRelay::start(servers_->sshd->host(), servers_->sshd->port());
    ASSERT_TRUE(relay) << relay.error();
    relay->stall(true);
    servers_->silent.emplace(std::move(*relay));
    servers_->greeter.emplace();
    auto unused = test::pick_free_port("127.0.0.1");
    ASSERT_TRUE(unused) << unused.error();
    servers_->unused = *unused;
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(servers_, nullptr);
    runtime_.start();
  }
  void TearDown() override { runtime_.join(); }

  template <class T>
  T await(asio::awaitable<T> task) {
    return runtime_.spawn(std::move(task), asio::use_future).get();
  }

  ProbeContext context(std::shared_ptr<ProbeSettings> settings) {
    return ProbeContext{clock_, blocking_, std::move(settings)};
  }

  // Short limits: the silent port then costs one second, not six.
  std::shared_ptr<ProbeSettings> settings() {
    auto out = std::make_shared<ProbeSettings>();
    out->handshake_timeout = 1s;
    out->reverse_lookup = [this](const IpAddress& address) -> std::optional<std::string> {
      std::lock_guard lock(lookups_mutex_);
      ++lookups_[ip_address_text(address)];
      if (address == IpAddress::v4(0x7F000001)) return std::string(" node7.lab.. ");
      return ip_address_text(address);  // an address is no name
    };
    return out;
  }

  std::optional<ProbeResult> probe(std::uint16_t port, std::uint32_t address = 0x7F000001) {
    return await(probe_ssh_host(IpAddress::v4(address), port, context(settings()), std::make_shared<Semaphore>(4),
                                std::make_shared<NameCell>()));
  }

  static Servers* servers_;
  Runtime runtime_{2};
  std::shared_ptr<Clock> clock_ = std::make_shared<SystemClock>();
  std::shared_ptr<BlockingPool> blocking_ = std::make_shared<BlockingPool>(2);
  std::mutex lookups_mutex_;
  std::map<std::string, int> lookups_;
};

Servers* ScanTest::servers_ = nullptr;

std::string fingerprint_of(const std::string& line) {
  auto key = parse_public_key_line(line);
  return key ? fingerprint_text(*key) : std::string();
}

TEST_F(ScanTest, ProbeReadsBannerAndHostKeyWithoutLoggingIn) {
  const auto result = probe(servers_->sshd->port());
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->banner);
  EXPECT_TRUE(result->banner->starts_with("SSH-2.0-OpenSSH")) << *result->banner;
  EXPECT_EQ(result->banner->find('\r'), std::string::npos);
  ASSERT_TRUE(result->key);
  EXPECT_EQ(result->key->type, "ssh-ed25519");
  EXPECT_EQ(result->key->fingerprint, fingerprint_of(servers_->sshd->host_keys().front()));
  EXPECT_EQ(result->error, std::nullopt);
  EXPECT_EQ(result->dns_name, "node7.lab");
  // The server saw the client leave after the key exchange, before any login.
  const std::string log = servers_->sshd->log();
  EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
}

TEST_F(ScanTest, ProbesOfWhatIsNotAnSshServer) {
  EXPECT_FALSE(probe(servers_->unused));
  const auto silent = probe(servers_->silent->port());
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->banner, std::nullopt);
  EXPECT_EQ(silent->key, std::nullopt);
  EXPECT_EQ(silent->error, "Not an SSH server");
  const auto greeter = probe(servers_->greeter->port());
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->banner, std::nullopt);
  EXPECT_EQ(greeter->error, "Not an SSH server");
}

TEST_F(ScanTest, ScanFindsEachServerSortedWithOneLookupPerAddress) {
  const auto& s = *servers_;
  std::vector<std::uint16_t> ports{s.sshd->port(), s.silent->port(), s.greeter->port(), s.unused};
  if (s.dropbear) ports.push_back(s.dropbear->port());
  std::sort(ports.begin(), ports.end());
  TargetPlan plan{{IpAddress::v4(0x7F000002), IpAddress::v4(0x7F000001)}, ports};
  std::sort(plan.addresses.begin(), plan.addresses.end());

  std::mutex mutex;
  std::vector<std::uint32_t> probed_seen;
  std::size_t found = 0;
  auto outcome = await(run_scan(plan, context(settings()), std::make_shared<ScanSignal>(),
                                [&](std::uint32_t probed, std::vector<ProbeResult> batch) {
                                  std::lock_guard lock(mutex);
                                  probed_seen.push_back(probed);
                                  found += batch.size();
                                }));
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.probed, plan.addresses.size() * ports.size());
  ASSERT_FALSE(probed_seen.empty());
  EXPECT_EQ(probed_seen.back(), outcome.probed);  // the last event carries the final count
  EXPECT_EQ(found, outcome.results.size());

  std::vector<std::pair<std::string, std::uint16_t>> got;
  for (const ProbeResult& result : outcome.results) got.emplace_back(ip_address_text(result.address), result.port);
  std::vector<std::pair<std::string, std::uint16_t>> want;
  for (const std::uint16_t port : ports) {
    if (port != s.unused && (!s.dropbear || port != s.dropbear->port())) want.emplace_back("127.0.0.1", port);
  }
  if (s.dropbear) want.emplace_back("127.0.0.2", s.dropbear->port());
  EXPECT_EQ(got, want);
  for (const ProbeResult& result : outcome.results) {
    const bool ssh = result.port == s.sshd->port() || (s.dropbear && result.port == s.dropbear->port());
    EXPECT_EQ(result.banner.has_value(), ssh) << result.port;
    EXPECT_EQ(result.key.has_value(), ssh) << result.port;
    if (s.dropbear && result.port == s.dropbear->port()) {
      EXPECT_TRUE(result.banner->starts_with("SSH-2.0-dropbear")) << *result.banner;
      EXPECT_EQ(result.dns_name, std::nullopt);  // its reverse record held an address
    }
  }
  std::lock_guard lock(lookups_mutex_);
  EXPECT_EQ(lookups_["127.0.0.1"], 1);
}

TEST_F(ScanTest, CancelStopsTheProbesAndKeepsWhatFinished) {
  // Eight addresses on the silent port: every probe waits its full second.
  TargetPlan plan;
  for (std::uint32_t i = 1; i <= 8; ++i) plan.addresses.push_back(IpAddress::v4(0x7F000000 + i));
  plan.ports = {servers_->silent->port()};
  auto signal = std::make_shared<ScanSignal>();
  std::atomic<int> events{0};
  auto scan = runtime_.spawn(run_scan(plan, context(settings()), signal,
                                      [&](std::uint32_t, std::vector<ProbeResult>) { ++events; }),
                             asio::use_future);
  std::this_thread::sleep_for(100ms);
  signal->cancelled.store(true);
  signal->wake.notify_one();
  ASSERT_EQ(scan.wait_for(10s), std::future_status::ready);
  const ScanOutcome outcome = scan.get();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_LT(outcome.probed, 8u);
  EXPECT_GE(events.load(), 1);
}

TEST_F(ScanTest, AtMostFourProbesAtWorkOnOneAddress) {
  // Six probes of one address share its limiter. The port accepts and stays
  // silent, so each probe holds its permit for the whole handshake limit.
  auto relay = test::TcpRelay::start("127.0.0.1", servers_->greeter->port());
  ASSERT_TRUE(relay) << relay.error();
  relay->stall(true);
  auto patient = settings();
  patient->handshake_timeout = 2s;
  auto limiter = std::make_shared<Semaphore>(kProbesPerAddress);
  std::vector<std::future<std::optional<ProbeResult>>> probes;
  for (int i = 0; i < 6; ++i) {
    probes.push_back(runtime_.spawn(probe_ssh_host(IpAddress::v4(0x7F000001), relay->port(), context(patient),
                                                   limiter, std::make_shared<NameCell>()),
                                    asio::use_future));
  }
  for (int i = 0; i < 500 && relay->connections_accepted() < 4; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(relay->connections_accepted(), 4u);
  for (auto& probe : probes) EXPECT_TRUE(probe.get());
  EXPECT_EQ(relay->connections_accepted(), 6u);
}

TEST(DiscoveryKeyStatus, AgainstKnownAndSavedHosts) {
  ProbeResult result;
  result.address = IpAddress::v4(0x0A000005);
  result.port = 2222;
  result.banner = "SSH-2.0-x";
  result.key = HostKey{"ssh-ed25519", "SHA256:abc", "ssh-ed25519 AAAA"};
  result.dns_name = "node7.lab";

  const auto status = [&](std::vector<KnownHostSummary> known) {
    return discovery_key_status(result, {}, known);
  };
  EXPECT_EQ(status({{"[10.0.0.5]:2222", "SHA256:abc"}}).key_status, KeyStatus::Trusted);
  DiscoveredHost elsewhere = status({{"10.0.0.5", "SHA256:abc"}, {"web", "SHA256:abc"}, {"db", "SHA256:x"}});
  EXPECT_EQ(elsewhere.key_status, KeyStatus::KnownElsewhere);
  EXPECT_EQ(elsewhere.known_as, (std::vector<std::string>{"10.0.0.5", "web"}));
  DiscoveredHost changed = status({{"[10.0.0.5]:2222", "SHA256:other"}, {"web", "SHA256:abc"}});
  EXPECT_EQ(changed.key_status, KeyStatus::Changed);
  EXPECT_TRUE(changed.known_as.empty());
  EXPECT_EQ(status({{"[10.0.0.5]:22", "SHA256:other"}}).key_status, KeyStatus::New);
  EXPECT_EQ(status({}).fingerprint, "SHA256:abc");

  result.key.reset();
  Host bracketed;
  bracketed.id = Uuid::v4();
  bracketed.address = " [10.0.0.5] ";
  bracketed.port = 2222;
  Host by_name;
  by_name.id = Uuid::v4();
  by_name.address = "NODE7.LAB";
  by_name.port = 2222;
  Host other_port = bracketed;
  other_port.id = Uuid::v4();
  other_port.port = 22;
  const DiscoveredHost keyless = discovery_key_status(result, {bracketed, by_name, other_port}, {{"x", "y"}});
  EXPECT_EQ(keyless.key_status, KeyStatus::None);
  EXPECT_EQ(keyless.key_type, std::nullopt);
  EXPECT_EQ(keyless.saved_host_ids, (std::vector<Uuid>{bracketed.id, by_name.id}));
}

// One scan at a time: a second is refused while the first holds the slot,
// a release or cancel naming another scan changes nothing, and the slot is
// free again once its own scan lets go.
TEST(DiscoveryRegistry, OneRunningScanAndCancelOnlyByItsId) {
  DiscoveryRegistry registry;
  const Uuid first = Uuid::v4();
  const Uuid second = Uuid::v4();
  auto signal = std::make_shared<ScanSignal>();
  ASSERT_TRUE(registry.take_slot(first, signal));
  EXPECT_FALSE(registry.take_slot(second, std::make_shared<ScanSignal>()));
  EXPECT_FALSE(registry.take_slot(first, std::make_shared<ScanSignal>()));

  registry.cancel(second);
  EXPECT_FALSE(signal->cancelled.load());
  registry.release_slot(second);
  EXPECT_FALSE(registry.take_slot(second, std::make_shared<ScanSignal>()));

  registry.cancel(first);
  EXPECT_TRUE(signal->cancelled.load());
  registry.release_slot(first);
  auto next = std::make_shared<ScanSignal>();
  EXPECT_TRUE(registry.take_slot(second, next));
  // A cancel of the scan that ended no longer reaches the one running now.
  registry.cancel(first);
  EXPECT_FALSE(next->cancelled.load());
}

// The last four scans are kept for adding; a fifth drops the oldest, and a
// scan kept again under its id replaces its results and counts as newest.
TEST(DiscoveryRegistry, KeepsTheLastFourScans) {
  DiscoveryRegistry registry;
  auto results_at = [](std::uint16_t port) {
    ProbeResult result;
    result.address = *parse_ip_address("127.0.0.1");
    result.port = port;
    return std::vector<ProbeResult>{result};
  };
  auto port_of = [&](const Uuid& id) -> int {
    auto kept = registry.kept(id);
    return kept && kept->size() == 1 ? kept->front().port : -1;
  };
  std::vector<Uuid> ids;
  for (std::uint16_t i = 1; i <= 4; ++i) {
    ids.push_back(Uuid::v4());
    registry.keep(ids.back(), results_at(i));
  }
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(port_of(ids[i]), i + 1);

  registry.keep(ids[0], results_at(10));  // the oldest kept again: now the newest
  ids.push_back(Uuid::v4());
  registry.keep(ids.back(), results_at(5));
  EXPECT_EQ(port_of(ids[1]), -1) << "the oldest scan was not dropped";
  EXPECT_EQ(port_of(ids[0]), 10);
  EXPECT_EQ(port_of(ids[2]), 3);
  EXPECT_EQ(port_of(ids[3]), 4);
  EXPECT_EQ(port_of(ids[4]), 5);
  EXPECT_EQ(registry.kept(Uuid::v4()), std::nullopt);
}

TEST(DiscoveredHostName, Naming) {
  using N = DiscoveryNaming;
  EXPECT_EQ(discovered_host_name("10.0.0.5", 22, "web1.lab.internal", N::DnsShortName, 2), "web1");
  EXPECT_EQ(discovered_host_name("10.0.0.5", 2222, "web1.lab.internal", N::DnsShortName, 2), "web1:2222");
  EXPECT_EQ(discovered_host_name("10.0.0.5", 2222, std::nullopt, N::Address, 1), "10.0.0.5");
  EXPECT_EQ(discovered_host_name("10.0.0.5", 2222, "web1", N::Address, 2), "10.0.0.5:2222");
  EXPECT_EQ(discovered_host_name("fe80::1", 2222, std::nullopt, N::DnsShortName, 2), "[fe80::1]:2222");
  EXPECT_EQ(discovered_host_name("10.0.0.5", 22, ".lab", N::DnsShortName, 1), "10.0.0.5");
}

TEST(SshBanner, Extraction) {
  EXPECT_EQ(extract_ssh_banner("SSH-2.0-OpenSSH_9.2\r\n"), "SSH-2.0-OpenSSH_9.2");
  EXPECT_EQ(extract_ssh_banner("hello\r\nsecond\nSSH-2.0-x\r\r\n\x00\x01"), "SSH-2.0-x");
  EXPECT_EQ(extract_ssh_banner("SSH-2.0-" + std::string(300, 'a')), "SSH-2.0-" + std::string(247, 'a'));
  EXPECT_EQ(extract_ssh_banner("HTTP/1.1 400\r\n"), std::nullopt);
}

}  // namespace
}  // namespace qor
