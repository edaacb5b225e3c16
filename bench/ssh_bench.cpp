// The SSH layer against OpenSSH's own client on loopback, side by side:
//  - connect, log in and run `true`, against `ssh -o BatchMode=yes host true`
//    with the same key exchange (and, for reference, with OpenSSH's default),
//    both with in-memory trust and key and along the whole path of a saved
//    host (its connection settings, known host key and key credential
//    read from an encrypted store);
//  - a channel on a pooled connection against one on a fresh connection;
//  - exec round trips on a connection busy with a streaming channel: runs
//    completed per minute;
//  - bulk data through one direct-tcpip channel, against `ssh -W`;
//  - 100 connections held open at once: threads and memory.
// Servers are the test fixtures' sshd on loopback; everything runs in one
// process run so the figures are comparable.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <array>
#include <chrono>
#include <future>
#include <atomic>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "qor/store/store.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qor;
using namespace qor::test;

// A loopback TCP server that sends `bytes` to every client and closes.
class Source {
 public:
  explicit Source(std::size_t bytes) : bytes_(bytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Source() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  void set_bytes(std::size_t bytes) { bytes_ = bytes; }

 private:
  void serve() {
    std::vector<char> chunk(256 * 1024, 'z');
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::size_t left = bytes_;
      while (left > 0) {
        auto n = ::send(client, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }
  std::atomic<std::size_t> bytes_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct World {
  World() : runtime(2) {
    auto made = make_key({.type = "ed25519"});
    if (!made) throw std::runtime_error(made.error());
    key = *made;
    auto started = SshdHost::start({.authorized_keys = {key.public_text}, .extra_config = {"MaxStartups 200"}});
    if (!started) throw std::runtime_error(started.error());
    sshd.emplace(std::move(*started));
    auto folder = TempDir::create("qor-ssh-bench");
    dir.emplace(std::move(*folder));
    known_hosts = (dir->path() / "known_hosts").string();
    write_file(known_hosts, sshd->endpoint().known_hosts());
    clock = std::make_shared<SystemClock>();
    auto verifier = std::make_shared<KnownHostsVerifier>(sshd->endpoint().known_hosts());
    auto login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(key.private_text));
    context.host_keys = verifier;
    context.login = login;
    save_host();
    runtime.start();
  }

  // The server as a saved host: its ed25519 key known, its login a stored
  // key credential; questions would fail at once (none are expected).
  void save_host() {
    std::array<std::byte, kDataKeyBytes> data_key{};
    data_key.fill(std::byte{0x42});
    auto opened = Store::open(dir->path() / "qorvane.db", DataKey(data_key), dir->path() / "backups");
    if (!opened) throw std::runtime_error(opened.error().debug());
    store = *opened;
    auto credential = create_credential(
        *store, "bench key", StoredSecret{StoredPrivateKey{SecretBuffer(key.private_text), std::nullopt, std::nullopt}},
        CredentialKeyFields{});
    if (!credential) throw std::runtime_error(credential.error().debug());
    HostInput input;
    input.name = "bench";
    input.address = sshd->host();
    input.port = sshd->port();
    input.overrides.username = sshd->user();
    input.overrides.credential_id = credential->id;
    auto host = create_host(*store, input);
    if (!host) throw std::runtime_error(host.error().debug());
    host_id = host->id;
    const std::string host_key = sshd->endpoint().known_hosts_line("ssh-ed25519");
    const std::string key_line = host_key.substr(host_key.find(' ') + 1);
    write_file(dir->path() / "host_key.pub", key_line + "\n");
    auto listed = run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", (dir->path() / "host_key.pub").string()});
    std::istringstream words(listed.out);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    const std::string pattern = "[" + sshd->host() + "]:" + std::to_string(sshd->port());
    if (!save_known_host(*store, pattern, "ssh-ed25519", fingerprint, key_line, "approved"))
      throw std::runtime_error("cannot store the host key");
    prompts = PromptRegistry::create(bus, clock, true);
  }

  ConnectSpec spec(const std::string& key_name = "bench") const {
    ConnectSpec s;
    s.pool_key = "host:" + key_name;
    s.label = key_name;
    s.address = sshd->host();
    s.port = sshd->port();
    s.username = sshd->user();
    return s;
  }

  std::vector<std::string> ssh_args() const {
    return {"ssh", "-F", "/dev/null", "-o", "UserKnownHostsFile=" + known_hosts, "-o", "GlobalKnownHostsFile=/dev/null",
            "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
            "IdentityAgent=none", "-i", key.private_path.string(), "-p", std::to_string(sshd->port()),
            sshd->user() + "@" + sshd->host()};
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
  }

  Runtime runtime;
  KeyPair key;
  std::optional<SshdHost> sshd;
  std::optional<TempDir> dir;
  std::string known_hosts;
  std::shared_ptr<Clock> clock;
  SshContext context;
  std::shared_ptr<Store> store;
  EventBus bus;
  std::shared_ptr<PromptRegistry> prompts;
  Uuid host_id;
};

World& world() { return bench::shared<World>(); }

// The key exchange both clients use against the fixture's sshd.
constexpr std::string_view kSameKex = "curve25519-sha256";

asio::awaitable<bool> run_true(Channel& channel) {
  auto started = co_await channel.request_exec("true");
  if (!started) co_return false;
  auto closed = co_await channel.wait_closed();
  co_return closed && closed->code == 0u;
}

asio::awaitable<bool> connect_and_run(std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context) {
  auto opened = co_await open_session_channel(pool, spec, context);
  if (!opened) co_return false;
  const bool ok = co_await run_true(opened->channel);
  co_await opened->lease.connection()->handle().disconnect("");
  co_return ok;
}

void BM_ConnectLoginRunTrue_Qorvane(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
    if (!w.run(connect_and_run(pool, w.spec(), w.context))) state.SkipWithError("connect failed");
  }
}
BENCHMARK(BM_ConnectLoginRunTrue_Qorvane)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

asio::awaitable<bool> connect_saved_and_run(std::shared_ptr<ConnectionPool> pool, LoginContext login, Uuid host_id) {
  auto lease = co_await connect_saved_host(pool, login, std::chrono::seconds(15), host_id, std::nullopt);
  if (!lease) co_return false;
  SshConnection handle = lease->connection()->handle();
  auto channel = co_await handle.open_session();
  bool ok = false;
  if (channel) ok = co_await run_true(*channel);
  co_await handle.disconnect("");
  co_return ok;
}

// The saved host's whole path: connection settings, host-key check and key
// credential from the store, the store's login sequence.
void BM_ConnectLoginRunTrue_SavedHost(benchmark::State& state) {
  auto& w = world();
  // The store and key work of the login runs on a blocking pool, as in the engine.
  const LoginContext login{w.store, w.prompts, std::nullopt, std::nullopt, std::make_shared<BlockingPool>(2)};
  for (auto _ : state) {
    auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
    if (!w.run(connect_saved_and_run(pool, login, w.host_id))) state.SkipWithError("saved-host connect failed");
  }
}
BENCHMARK(BM_ConnectLoginRunTrue_SavedHost)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void openssh_run_true(benchmark::State& state, const std::vector<std::string>& options) {
  auto& w = world();
  auto args = w.ssh_args();
  args.insert(args.begin() + 1, options.begin(), options.end());
  args.push_back("true");
  for (auto _ : state) {
    if (!run_command(args).ok()) state.SkipWithError("ssh failed");
  }
}
// The key exchange this client negotiates with OpenSSH 9.2's sshd (its
// first choice, mlkem768x25519-sha256, is newer than that server): the
// like-for-like comparison.
void BM_ConnectLoginRunTrue_OpenSsh(benchmark::State& state) {
  openssh_run_true(state, {"-o", "KexAlgorithms=" + std::string(kSameKex)});
}
BENCHMARK(BM_ConnectLoginRunTrue_OpenSsh)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
// OpenSSH with its own defaults (it negotiates sntrup761x25519-sha512, a
// post-quantum hybrid that costs more than curve25519).
void BM_ConnectLoginRunTrue_OpenSshDefaultKex(benchmark::State& state) { openssh_run_true(state, {}); }
BENCHMARK(BM_ConnectLoginRunTrue_OpenSshDefaultKex)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

asio::awaitable<bool> channel_on(std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context) {
  auto opened = co_await open_session_channel(pool, spec, context);
  if (!opened) co_return false;
  co_return co_await run_true(opened->channel);
}

void BM_SessionChannel_PooledConnection(benchmark::State& state) {
  auto& w = world();
  auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
  auto spec = w.spec("pooled");
  w.run(channel_on(pool, spec, w.context));  // the connection, made once
  for (auto _ : state) {
    if (!w.run(channel_on(pool, spec, w.context))) state.SkipWithError("channel failed");
  }
  w.run([](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
    co_await p->close_all();
    co_return 0;
  }(pool));
}
BENCHMARK(BM_SessionChannel_PooledConnection)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_SessionChannel_FreshConnection(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
    if (!w.run(connect_and_run(pool, w.spec("fresh"), w.context))) state.SkipWithError("connect failed");
  }
}
BENCHMARK(BM_SessionChannel_FreshConnection)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// Exec round trips (open a session channel, exec a short command, wait for
// its close without reading its output) on one pooled connection that also
// carries a channel streaming without pause, from four tasks at once, for
// one minute of real time: the runs completed in that minute, and the tasks
// left waiting for a close that never reached them (a stuck task completes
// nothing more). The commands take turns: `true`, and three that leave a
// line unread on stdout, stderr or both, as a shell's warning would.
constexpr auto kRoundTripWindow = std::chrono::seconds(60);
constexpr int kRoundTripTasks = 4;

asio::awaitable<int> flood_reader(Channel channel, std::shared_ptr<std::atomic<bool>> stop) {
  while (!stop->load()) {
    auto message = co_await channel.next_message();
    if (!message || message->kind == ChannelMessage::Kind::close) break;
  }
  co_return 0;
}

asio::awaitable<int> round_trips(std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext context,
                                 std::chrono::steady_clock::time_point until,
                                 std::shared_ptr<std::atomic<int>> completed, std::size_t first) {
  static const std::array<const char*, 4> commands{"true", "echo done", "echo warning >&2",
                                                   "echo done; echo warning >&2"};
  for (std::size_t i = first; std::chrono::steady_clock::now() < until; ++i) {
    auto opened = co_await open_session_channel(pool, spec, context);
    if (!opened) co_return -1;
    auto started = co_await opened->channel.request_exec(commands[i % commands.size()]);
    if (!started) co_return -1;
    auto closed = co_await opened->channel.wait_closed();
    if (!closed) co_return -1;
    ++*completed;
  }
  co_return 0;
}

void BM_ExecRoundTripsBesideFlood(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
    auto spec = w.spec("round-trips");
    auto flood = w.run(open_session_channel(pool, spec, w.context));
    if (!flood || !w.run(flood->channel.request_exec("cat /dev/zero"))) {
      state.SkipWithError("flood failed");
      return;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto flooding = asio::co_spawn(asio::make_strand(w.runtime.executor()),
                                   flood_reader(std::move(flood->channel), stop), asio::use_future);
    auto completed = std::make_shared<std::atomic<int>>(0);
    const auto until = std::chrono::steady_clock::now() + kRoundTripWindow;
    std::vector<std::future<int>> tasks;
    for (int i = 0; i < kRoundTripTasks; ++i)
      tasks.push_back(asio::co_spawn(asio::make_strand(w.runtime.executor()),
                                     round_trips(pool, spec, w.context, until, completed, static_cast<std::size_t>(i)),
                                     asio::use_future));
    int stuck = 0;
    for (auto& task : tasks) {
      // A round takes milliseconds; one still open well past the window is stuck.
      if (task.wait_until(until + std::chrono::seconds(10)) != std::future_status::ready) ++stuck;
    }
    const int runs = completed->load();
    stop->store(true);
    // Ending the connection ends every waiter, stuck or not.
    w.run([](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
      co_await p->close_all();
      co_return 0;
    }(pool));
    for (auto& task : tasks) task.wait();
    flooding.wait();
    state.counters["runs_per_minute"] =
        static_cast<double>(runs) * 60.0 / std::chrono::duration<double>(kRoundTripWindow).count();
    state.counters["stuck_tasks"] = static_cast<double>(stuck);
  }
}
BENCHMARK(BM_ExecRoundTripsBesideFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr std::size_t kBulkBytes = 512u << 20;

// The connection is made beforehand; each iteration is one channel's
// transfer.
void BM_DirectTcpip_Qorvane(benchmark::State& state) {
  auto& w = world();
  Source source(kBulkBytes);
  auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
  auto lease = w.run(connect_leased(pool, w.spec("bulk"), w.context));
  if (!lease) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (w.run(qor::bench::read_direct_tcpip(lease->connection()->handle(), source.port())) != kBulkBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  lease->release();
  w.run([](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
    co_await p->close_all();
    co_return 0;
  }(pool));
}
BENCHMARK(BM_DirectTcpip_Qorvane)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// `ssh -W` includes its own connect and login; the empty transfer below
// gives that cost, to subtract when comparing.
void run_ssh_w(benchmark::State& state, std::size_t bytes) {
  auto& w = world();
  Source source(bytes);
  auto args = w.ssh_args();
  args.insert(args.end() - 1, {"-o", "KexAlgorithms=" + std::string(kSameKex), "-W",
                               "127.0.0.1:" + std::to_string(source.port())});
  std::string line;
  for (const auto& a : args) line += "'" + a + "' ";
  const std::vector<std::string> command{"sh", "-c", line + "</dev/null >/dev/null"};
  for (auto _ : state) {
    if (!run_command(command, {.timeout = std::chrono::milliseconds(120000)}).ok()) state.SkipWithError("ssh -W failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
void BM_DirectTcpip_SshW(benchmark::State& state) { run_ssh_w(state, kBulkBytes); }
BENCHMARK(BM_DirectTcpip_SshW)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
void BM_DirectTcpip_SshW_Empty(benchmark::State& state) { run_ssh_w(state, 0); }
BENCHMARK(BM_DirectTcpip_SshW_Empty)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

long status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == name) {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// 100 connections to one server, all held open (each with a lease), made
// 20 at a time.
void BM_HundredConnectionsHeldOpen(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
    const long threads_before = status_field("Threads:");
    const long rss_before = status_field("VmRSS:");
    std::vector<ConnectionLease> leases;
    for (int batch = 0; batch < 5; ++batch) {
      std::vector<std::future<tl::expected<ConnectionLease, CoreError>>> pending;
      for (int i = 0; i < 20; ++i)
        pending.push_back(asio::co_spawn(asio::make_strand(w.runtime.executor()),
                                         connect_leased(pool, w.spec("many-" + std::to_string(batch * 20 + i)), w.context),
                                         asio::use_future));
      for (auto& f : pending) {
        auto lease = f.get();
        if (lease) leases.push_back(std::move(*lease));
      }
    }
    state.counters["connections"] = static_cast<double>(leases.size());
    state.counters["threads_before"] = static_cast<double>(threads_before);
    state.counters["threads_open"] = static_cast<double>(status_field("Threads:"));
    state.counters["rss_kib_per_conn"] =
        static_cast<double>(status_field("VmRSS:") - rss_before) / static_cast<double>(std::max<std::size_t>(1, leases.size()));
    leases.clear();
    w.run([](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
      co_await p->close_all();
      co_return 0;
    }(pool));
  }
}
BENCHMARK(BM_HundredConnectionsHeldOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return qor::bench::run_benchmarks(argc, argv); }
