// Port forwards against OpenSSH's client on loopback, side by side in one
// run:
//  - 1 GiB through a local forward, against the same through `ssh -L`, the
//    two sides in turn over at least five pairs (both forwards stay up
//    throughout): each side's time and the CPU time of the forward's owner
//    (this engine's runtime threads; the ssh process), and the ratios pair
//    by pair; with the bare direct-tcpip channel's figure beside them (the
//    forward rides such a channel) against `ssh -W` to the same target;
//  - 100 relays at once on one forward, against 100 through one `ssh -L`:
//    total throughput and the CPU time of the connection's owner (this
//    engine's runtime threads; the ssh process);
//  - a SOCKS connect as curl sees it (`--socks5-hostname`, a small page),
//    through a dynamic forward against `ssh -D`.
// The forwards run on the engine's real forward manager, supervisor and
// relays over a pooled connection to the test fixtures' sshd.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/forward/forward_manager.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qor;
using namespace qor::test;
using namespace std::chrono_literals;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double child_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time spent by the benchmark's own helper threads (sources, clients),
// to take out of the process's total.
std::atomic<double> helper_cpu{0};

void add_helper_cpu() {
  const double spent = thread_cpu_seconds();
  double seen = helper_cpu.load();
  while (!helper_cpu.compare_exchange_weak(seen, seen + spent)) {
  }
}

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 256);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(listen_loopback(port));
  return port;
}

// Sends `bytes` to every client, one thread per client; with `http`, reads
// a request first and answers with a small page.
class Source {
 public:
  Source(std::size_t bytes, bool http = false) : bytes_(bytes), http_(http) {
    fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] { serve(client); });
      }
    });
  }
  ~Source() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& w : workers_) w.join();
  }
  std::uint16_t port() const { return port_; }
  // Clients served to the end, their thread's CPU time counted.
  int served() const { return served_.load(); }

 private:
  void serve(int client) {
    if (http_) {
      char buffer[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    } else {
      std::vector<char> chunk(256 * 1024, 'z');
      std::size_t left = bytes_;
      while (left > 0) {
        const auto n = ::send(client, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
    }
    ::close(client);
    add_helper_cpu();
    ++served_;
  }
  std::size_t bytes_;
  bool http_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::atomic<int> served_{0};
};

// Connects and reads to the end; the bytes read.
std::size_t drain(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t total = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return total;
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct World {
  World() : runtime(2) {
    auto made = make_key({.type = "ed25519"});
    if (!made) throw std::runtime_error(made.error());
    key = *made;
    auto started = SshdHost::start({.authorized_keys = {key.public_text}, .extra_config = {"MaxStartups 200"}});
    if (!started) throw std::runtime_error(started.error());
    sshd.emplace(std::move(*started));
    auto folder = TempDir::create("qor-forward-bench");
    dir.emplace(std::move(*folder));
    known_hosts = (dir->path() / "known_hosts").string();
    std::ofstream(known_hosts) << sshd->endpoint().known_hosts();
    clock = std::make_shared<SystemClock>();
    auto verifier = std::make_shared<KnownHostsVerifier>(sshd->endpoint().known_hosts());
    auto login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(key.private_text));
    context.host_keys = verifier;
    context.login = login;
    context.keepalive = std::chrono::seconds(15);
    runtime.start();
    pool = ConnectionPool::create(runtime.executor(), clock);
    auto ports = std::make_shared<Ports>(*this);
    manager = std::make_shared<ForwardManager>(ForwardPorts{ports, ports, ports, clock});
  }

  // The engine's part for the manager: the launches set up here, the pool
  // and the bus.
  struct Ports final : EventPort, ConnectPort, ForwardLaunches {
    explicit Ports(World& w) : world(w) {}
    EventBus& events() const noexcept override { return world.bus; }
    void publish(Event event) const override { world.bus.publish(std::move(event)); }
    Result<SshContext> ssh_context(std::optional<std::string>) const override { return world.context; }
    std::shared_ptr<ConnectionPool> connection_pool() const override { return world.pool; }
    std::optional<asio::any_io_executor> executor() const override { return world.runtime.executor(); }
    asio::awaitable<tl::expected<ForwardLaunch, CoreError>> prepare(Uuid id) const override {
      std::lock_guard lock(world.mutex);
      co_return world.launches.at(id);
    }
    asio::awaitable<std::vector<PortForward>> auto_start_candidates(Uuid, std::optional<Uuid>) const override {
      co_return std::vector<PortForward>{};
    }
    World& world;
  };

  ConnectSpec spec() const {
    ConnectSpec s;
    s.pool_key = "host:bench";
    s.label = "bench";
    s.address = sshd->host();
    s.port = sshd->port();
    s.username = sshd->user();
    return s;
  }

  // Starts a forward and waits until it serves; its bound port.
  std::uint16_t start(ForwardKind kind, std::uint16_t target_port) {
    PortForward forward;
    forward.id = Uuid::v4();
    forward.kind = kind;
    forward.bind_address = "127.0.0.1";
    if (kind != ForwardKind::Dynamic) {
      forward.target_host = "127.0.0.1";
      forward.target_port = target_port;
    }
    {
      std::lock_guard lock(mutex);
      launches[forward.id] = ForwardLaunch{forward, spec(), context, "bench"};
    }
    auto started = asio::co_spawn(runtime.executor(), manager->start(forward.id), asio::use_future).get();
    if (!started) throw std::runtime_error(started.error().debug());
    wait_until([&] {
      for (const auto& view : manager->list_active()) {
        if (view.forward_id == forward.id && view.state.is_active()) return true;
      }
      return false;
    }, 20s);
    last = forward.id;
    return started->bound_port.value_or(0);
  }
  void stop() { (void)manager->stop(last); }

  std::vector<std::string> ssh_args() const {
    return {"ssh", "-F", "/dev/null", "-o", "UserKnownHostsFile=" + known_hosts, "-o", "GlobalKnownHostsFile=/dev/null",
            "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
            "IdentityAgent=none", "-o", "KexAlgorithms=curve25519-sha256", "-o", "ExitOnForwardFailure=yes", "-i",
            key.private_path.string(), "-p", std::to_string(sshd->port()), "-N"};
  }
  // `ssh -L` or `ssh -D` in the background, listening on `port`.
  Process openssh(const std::vector<std::string>& forward, std::uint16_t port) const {
    auto args = ssh_args();
    args.insert(args.end(), forward.begin(), forward.end());
    args.push_back(sshd->user() + "@" + sshd->host());
    auto process = Process::spawn(args);
    if (!process) throw std::runtime_error(process.error());
    wait_until([&] { return accepts(port); }, 20s);
    return std::move(*process);
  }

  Runtime runtime;
  KeyPair key;
  std::optional<SshdHost> sshd;
  std::optional<TempDir> dir;
  std::string known_hosts;
  std::shared_ptr<Clock> clock;
  SshContext context;
  std::shared_ptr<ConnectionPool> pool;
  EventBus bus;
  std::mutex mutex;
  std::map<Uuid, ForwardLaunch> launches;
  std::shared_ptr<ForwardManager> manager;
  Uuid last;
};

World& world() {
  static World w;
  return w;
}

constexpr std::size_t kBulkBytes = 1u << 30;

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One 1 GiB read through `port`: its wall seconds and the owner's CPU
// seconds (`owner_cpu` read before and after).
// The source's thread for the read has ended, its CPU counted, before the
// second reading.
std::pair<double, double> timed_drain(benchmark::State& state, const Source& source, std::uint16_t port,
                                      const std::function<double()>& owner_cpu) {
  const int served = source.served();
  const double cpu0 = owner_cpu();
  const auto start = std::chrono::steady_clock::now();
  if (drain(port) != kBulkBytes) state.SkipWithError("short read");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!wait_until([&] { return source.served() > served; }, 20s)) state.SkipWithError("the source did not finish");
  return {wall, owner_cpu() - cpu0};
}

// The engine's side: the process's CPU less the helper threads' and this
// thread's (the reader's).
double engine_cpu_seconds() { return process_cpu_seconds() - helper_cpu.load() - thread_cpu_seconds(); }

// Argument: pairs. Both forwards serve the same source; the engine's side
// goes first in each pair.
void BM_LocalForward_Alternated(benchmark::State& state) {
  auto& w = world();
  const int pairs = static_cast<int>(state.range(0));
  Source source(kBulkBytes);
  const std::uint16_t ours = w.start(ForwardKind::Local, source.port());
  const std::uint16_t theirs = free_port();
  auto ssh = w.openssh({"-L", "127.0.0.1:" + std::to_string(theirs) + ":127.0.0.1:" + std::to_string(source.port())},
                       theirs);
  const pid_t pid = ssh.pid();
  const auto ssh_cpu = [pid] { return child_cpu_seconds(pid); };
  for (auto _ : state) {
    std::vector<double> q_wall, q_cpu, s_wall, s_cpu, wall_ratio, cpu_ratio;
    for (int i = 0; i < pairs; ++i) {
      const auto [qw, qc] = timed_drain(state, source, ours, engine_cpu_seconds);
      const auto [sw, sc] = timed_drain(state, source, theirs, ssh_cpu);
      q_wall.push_back(qw);
      q_cpu.push_back(qc);
      s_wall.push_back(sw);
      s_cpu.push_back(sc);
      wall_ratio.push_back(qw / sw);
      cpu_ratio.push_back(sc > 0 ? qc / sc : 0);
    }
    state.SetIterationTime(median_of(q_wall));
    state.counters["qorvane_ms"] = 1000 * median_of(q_wall);
    state.counters["ssh_L_ms"] = 1000 * median_of(s_wall);
    state.counters["qorvane_cpu_s"] = median_of(q_cpu);
    state.counters["ssh_L_cpu_s"] = median_of(s_cpu);
    state.counters["time_ratio"] = median_of(wall_ratio);
    state.counters["cpu_ratio"] = median_of(cpu_ratio);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  w.stop();
}
BENCHMARK(BM_LocalForward_Alternated)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The bare channel the forward rides, read straight into memory.
void BM_DirectTcpipChannel(benchmark::State& state) {
  auto& w = world();
  Source source(kBulkBytes);
  auto lease = asio::co_spawn(w.runtime.executor(), connect_leased(w.pool, w.spec(), w.context), asio::use_future).get();
  if (!lease) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    auto got = asio::co_spawn(w.runtime.executor(), qor::bench::read_direct_tcpip(lease->connection()->handle(), source.port()), asio::use_future).get();
    if (got != kBulkBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}
BENCHMARK(BM_DirectTcpipChannel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same through `ssh -W`, its output read into memory. Each run includes
// ssh's own connection set-up, a few per cent of a 1 GiB run.
void BM_DirectTcpip_SshW(benchmark::State& state) {
  auto& w = world();
  Source source(kBulkBytes);
  std::string command;
  for (const auto& arg : w.ssh_args()) {
    if (arg != "-N") command += "'" + arg + "' ";
  }
  command += "-W 127.0.0.1:" + std::to_string(source.port()) + " '" + w.sshd->user() + "@" + w.sshd->host() +
             "' </dev/null";
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::size_t total = 0;
    while (pipe != nullptr) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe);
      if (n == 0) break;
      total += n;
    }
    if (pipe != nullptr) ::pclose(pipe);
    if (total != kBulkBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}
BENCHMARK(BM_DirectTcpip_SshW)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

constexpr int kRelays = 100;
constexpr std::size_t kPerRelay = 8u << 20;

// 100 clients at once, each reading 8 MiB; the owner's CPU time is
// reported per run.
void hundred(benchmark::State& state, std::uint16_t port, const std::function<double()>& owner_cpu) {
  double cpu = 0;
  for (auto _ : state) {
    const double before = owner_cpu();
    std::vector<std::thread> clients;
    std::atomic<std::size_t> total{0};
    for (int i = 0; i < kRelays; ++i) {
      clients.emplace_back([&] {
        total += drain(port);
        add_helper_cpu();
      });
    }
    for (auto& c : clients) c.join();
    cpu += owner_cpu() - before;
    if (total != kRelays * kPerRelay) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRelays * kPerRelay));
  state.counters["owner_cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}

void BM_HundredRelays_Qorvane(benchmark::State& state) {
  auto& w = world();
  Source source(kPerRelay);
  const std::uint16_t port = w.start(ForwardKind::Local, source.port());
  hundred(state, port, [] { return process_cpu_seconds() - helper_cpu.load(); });
  w.stop();
}
BENCHMARK(BM_HundredRelays_Qorvane)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HundredRelays_SshL(benchmark::State& state) {
  auto& w = world();
  Source source(kPerRelay);
  const std::uint16_t port = free_port();
  auto ssh = w.openssh({"-L", "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(source.port())}, port);
  const pid_t pid = ssh.pid();
  hundred(state, port, [pid] { return child_cpu_seconds(pid); });
}
BENCHMARK(BM_HundredRelays_SshL)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void socks_fetches(benchmark::State& state, std::uint16_t socks_port, std::uint16_t web_port) {
  const std::vector<std::string> curl{"curl", "-s", "-o", "/dev/null", "--max-time", "10", "--socks5-hostname",
                                      "127.0.0.1:" + std::to_string(socks_port),
                                      "http://localhost:" + std::to_string(web_port) + "/"};
  for (auto _ : state) {
    if (!run_command(curl).ok()) state.SkipWithError("curl failed");
  }
}

void BM_SocksConnect_Qorvane(benchmark::State& state) {
  auto& w = world();
  Source web(0, true);
  const std::uint16_t port = w.start(ForwardKind::Dynamic, 0);
  socks_fetches(state, port, web.port());
  w.stop();
}
BENCHMARK(BM_SocksConnect_Qorvane)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_SocksConnect_SshD(benchmark::State& state) {
  auto& w = world();
  Source web(0, true);
  const std::uint16_t port = free_port();
  auto ssh = w.openssh({"-D", "127.0.0.1:" + std::to_string(port)}, port);
  socks_fetches(state, port, web.port());
}
BENCHMARK(BM_SocksConnect_SshD)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// curl alone against the page, for the share of the figures above that is
// curl's own start.
void BM_SocksConnect_CurlDirect(benchmark::State& state) {
  Source web(0, true);
  const std::vector<std::string> curl{"curl", "-s", "-o", "/dev/null", "http://localhost:" + std::to_string(web.port()) + "/"};
  for (auto _ : state) {
    if (!run_command(curl).ok()) state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_SocksConnect_CurlDirect)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

// The connections and forwards end while the runtime that drives them still
// runs; then the runtime stops.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& w = world();
  w.manager->stop_all();
  std::this_thread::sleep_for(500ms);
  asio::co_spawn(w.runtime.executor(), [](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<void> {
    co_await p->close_all();
  }(w.pool), asio::use_future).get();
  w.runtime.stop();
  std::_Exit(0);
}
