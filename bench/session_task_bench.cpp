// Terminal sessions against OpenSSH's own client on loopback, side by side
// in one run, against the same sshd:
//  - output throughput: `cat` of a 256 MiB file through a session to an
//    attached view (a receiver of the session's output), once with the
//    session's output also written to a plain-text session log, against
//    `ssh -o BatchMode=yes host cat file > /dev/null` and against the same
//    with a remote terminal (`ssh -tt`), which pays for the pty as the
//    session does; the session and `ssh -tt` also in turn over at least
//    five pairs, with their ratio pair by pair;
//  - keystroke round trip: one byte typed at an idle bash prompt until its
//    echo arrives, against the same through `ssh -tt` driven over a local
//    pty. The view that types and reads runs where the desktop's terminal
//    pump runs once the session is connected: at the session's home, its
//    connection's owner loop;
//  - memory of 50 idle sessions against 50 idle `ssh -tt` clients, both as
//    private memory (pages no other process shares: what each one adds to
//    the machine). The sessions are measured in a fresh process of this
//    binary, so that memory freed by earlier benchmarks and reused by the
//    sessions does not hide their cost. Measured twice: the 50 sessions on
//    one pooled connection, as the program's sessions to one host do, and
//    with a connection each, as each `ssh -tt` client (a process) has.
//
// What these figures leave out, to read them fairly: the keystroke is timed
// inside the engine, from the view's write to its read of the echo, without
// the desktop's terminal pump, the bridge to the page and the page's own
// drawing, while `ssh -tt` is timed at a pty, the whole of its path. And the
// sessions' memory is their growth inside one process that already holds
// the engine, which reads about three times lower than the same sessions
// show as a separate process of their own (the engine's runtime, its pools
// and its libraries counted once there): the figure says what one more
// session adds, not what a program holding only sessions weighs.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_log_writer.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_task.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"

namespace {

using namespace qor;
using namespace qor::test;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kIdleSessions = 50;
constexpr int kKeystrokes = 200;

std::string shell_words(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += '\'';
    for (char c : a) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

// Resident memory of a process (0: this one) from its smaps summary, in KiB.
struct Memory {
  long rss = 0;
  long pss = 0;
  long private_kib = 0;  // Private_Clean + Private_Dirty
};

Memory memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/smaps_rollup");
  Memory m;
  std::string line;
  auto field = [&line](const char* name) -> long {
    const std::size_t n = std::char_traits<char>::length(name);
    return line.compare(0, n, name) == 0 ? std::stol(line.substr(n)) : -1;
  };
  while (std::getline(rollup, line)) {
    if (long v = field("Rss:"); v >= 0) m.rss = v;
    if (long v = field("Pss:"); v >= 0) m.pss = v;
    if (long v = field("Private_Clean:"); v >= 0) m.private_kib += v;
    if (long v = field("Private_Dirty:"); v >= 0) m.private_kib += v;
  }
  return m;
}

// What the engine installs in its session manager: every chunk goes to the
// session's log when it has one.
class BenchLogHook final : public SessionLogHook {
 public:
  explicit BenchLogHook(SessionLogRegistry& logs) : logs_(logs) {}
  void write(const Uuid& session_id, const OutputChunk& chunk) override { logs_.write_output(session_id, chunk, true); }
  void session_removed(const Uuid& session_id) override { logs_.stop(session_id); }

 private:
  SessionLogRegistry& logs_;
};

struct World {
  World() : runtime(4), folder("qor-session-task-bench") {
    // OpenSSL cleans itself up at exit, in an exit handler it registers on
    // first use. Used first here, that handler runs after this object's
    // destructor, which still ends connections (sending a disconnect needs
    // random bytes); left to the first connection, it ran before and the
    // process crashed on its way out.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    key = *make_key({.type = "ed25519"});
    auto started = SshdHost::start({.authorized_keys = {key.public_text}});
    if (!started) throw std::runtime_error(started.error());
    sshd.emplace(std::move(*started));
    runtime.start();
    clock = std::make_shared<SystemClock>();
    pool = ConnectionPool::create(runtime.executor(), clock);
    auto verifier = std::make_shared<KnownHostsVerifier>(sshd->known_hosts_line());
    auto login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(key.private_text));
    context.host_keys = verifier;
    context.login = login;
    manager = std::make_unique<SessionManager>(events, SessionObserver{}, clock, [this](SessionTaskStart start) {
      runtime.spawn(terminal_session_task(std::move(start)));
    });
    manager->set_log_hook(std::make_shared<BenchLogHook>(logs));

    known_hosts = (folder.path() / "known_hosts").string();
    std::ofstream(known_hosts) << sshd->known_hosts_line() << "\n";
  }

  // Everything the benchmarks started ends before the members it uses: the
  // sessions' tasks, the pool's connections and idle countdowns and the
  // runtime's threads go first, the server and the folder last.
  ~World() {
    for (const auto& info : manager->list()) {
      try {
        close(info.id);
      } catch (const std::exception&) {
        // Ending anyway: the pool's close below ends its connection.
      }
    }
    auto closing = asio::co_spawn(asio::make_strand(runtime.executor()),
                                  [](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
                                    co_await p->close_all();
                                    co_return 0;
                                  }(pool),
                                  asio::use_future);
    closing.wait();
    runtime.stop();
    manager.reset();
    pool.reset();
  }

  // The 256 MiB file that `cat` prints, written on first use.
  const std::string& output_file() {
    if (!file.empty()) return file;
    file = (folder.path() / "output.txt").string();
    std::ofstream out(file, std::ios::binary);
    std::string line;
    for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('!' + i % 90));
    line.push_back('\n');
    for (std::size_t written = 0; written < kFileBytes; written += line.size()) out << line;
    return file;
  }

  // `pool_key` other than the default: a connection of the session's own.
  ConnectSpec spec(const std::string& pool_key = "host:bench") const {
    ConnectSpec s;
    s.pool_key = pool_key;
    s.label = "bench";
    s.address = sshd->host();
    s.port = sshd->port();
    s.username = sshd->user();
    return s;
  }

  SessionConnector connector() {
    return [this](const Uuid& id) -> tl::expected<SessionConnectContext, CoreError> {
      SshContext ssh = context;
      ssh.session_id = id;
      return SessionConnectContext{pool, ssh};
    };
  }

  // A session at its shell prompt.
  Uuid open_connected(const std::string& pool_key = "host:bench") {
    auto info = manager->open(spec(pool_key), SessionTarget::quick(sshd->user(), sshd->host(), sshd->port()), std::nullopt,
                              std::nullopt, SessionAccount{sshd->user(), std::nullopt, std::nullopt, false}, 200, 50,
                              connector());
    const bool connected = test::wait_until(
        [&] {
          auto now = manager->info_of(info.id);
          return now && now->state.is_connected();
        },
        30s);
    if (!connected) throw std::runtime_error("the session did not connect");
    return info.id;
  }

  void close(const Uuid& id) {
    (void)manager->send(id, SessionCommand::close());
    if (!test::wait_until([&] { return !manager->get(id); }, 30s)) throw std::runtime_error("the session did not end");
  }

  std::vector<std::string> ssh_args(bool terminal) const {
    std::vector<std::string> args{"ssh", "-F", "/dev/null", "-o", "UserKnownHostsFile=" + known_hosts, "-o",
                                  "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
                                  "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-i",
                                  key.private_path.string(), "-p", std::to_string(sshd->port())};
    if (terminal) args.push_back("-tt");
    args.push_back(sshd->user() + "@" + sshd->host());
    return args;
  }

  Runtime runtime;
  bench::Folder folder;
  KeyPair key;
  std::optional<SshdHost> sshd;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<ConnectionPool> pool;
  SshContext context;
  EventBus events;
  SessionLogRegistry logs;
  std::unique_ptr<SessionManager> manager;
  std::string known_hosts;
  std::string file;
};

World& world() {
  static World w;
  return w;
}

struct Seen {
  std::size_t bytes = 0;
  std::size_t chunks = 0;
};

// Reads the view's receiver until `marker` has gone by.
asio::awaitable<Seen> read_until(Broadcast<OutputChunk>::Receiver& receiver, std::string marker) {
  Seen seen;
  std::string tail;
  for (;;) {
    auto chunk = co_await receiver.recv(asio::use_awaitable);
    if (!chunk) {
      if (chunk.error().kind == BroadcastError::Kind::closed) co_return seen;
      continue;  // a lag: the view would ask for a fresh replay
    }
    seen.bytes += chunk->size();
    ++seen.chunks;
    tail += chunk->view().substr(chunk->size() > 4096 ? chunk->size() - 4096 : 0);
    if (tail.find(marker) != std::string::npos) co_return seen;
    if (tail.size() > 8192) tail.erase(0, tail.size() - 4096);
  }
}

// One `cat` of the file through the open session `id` to a view attached
// for it: its seconds, and the bytes and chunks the view saw.
std::pair<double, Seen> cat_once(World& w, const Uuid& id) {
  auto attached = w.manager->subscribe(id);
  auto& receiver = attached->receiver;
  const auto start = std::chrono::steady_clock::now();
  (void)w.manager->send(id, SessionCommand::input(SharedBytes("cat '" + w.output_file() + "'; echo cat-done-$((6*7))\r")));
  auto seen = asio::co_spawn(asio::make_strand(w.runtime.executor()), read_until(receiver, "cat-done-42"),
                             asio::use_future)
                  .get();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), seen};
}

void cat_through_session(benchmark::State& state, bool logged) {
  auto& w = world();
  const Uuid id = w.open_connected();
  const std::filesystem::path log_folder = w.folder.path() / "session-logs";
  for (auto _ : state) {
    if (logged) {
      auto started = w.logs.start(id, SessionLogOptions{log_folder, "bench", "bench", 1ull << 30, false});
      if (!started) state.SkipWithError(started.error().message().c_str());
    }
    const auto [elapsed, seen] = cat_once(w, id);
    state.SetIterationTime(elapsed);
    if (seen.bytes < kFileBytes) state.SkipWithError("the view saw less than the file");
    state.counters["avg_chunk"] = static_cast<double>(seen.bytes) / static_cast<double>(std::max<std::size_t>(1, seen.chunks));
    if (logged) {
      w.logs.stop(id);
      std::uintmax_t logged_bytes = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(log_folder)) {
        if (entry.is_regular_file()) logged_bytes += entry.file_size();
      }
      if (logged_bytes < kFileBytes) state.SkipWithError("the log holds less than the file");
      std::filesystem::remove_all(log_folder);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  w.close(id);
}
void BM_CatThroughSession(benchmark::State& state) { cat_through_session(state, false); }
BENCHMARK(BM_CatThroughSession)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
void BM_CatThroughSessionLogged(benchmark::State& state) { cat_through_session(state, true); }
BENCHMARK(BM_CatThroughSessionLogged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

std::string ssh_cat_command(World& w, bool terminal) {
  auto args = w.ssh_args(terminal);
  args.push_back("cat '" + w.output_file() + "'");
  return shell_words(args) + " > /dev/null";
}

void ssh_cat(benchmark::State& state, bool terminal) {
  auto& w = world();
  const std::string command = ssh_cat_command(w, terminal);
  for (auto _ : state) {
    if (!run_command({"sh", "-c", command}, {.timeout = 120s}).ok()) state.SkipWithError("ssh failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
void BM_CatThroughOpenSsh(benchmark::State& state) { ssh_cat(state, false); }
BENCHMARK(BM_CatThroughOpenSsh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_CatThroughOpenSshTerminal(benchmark::State& state) { ssh_cat(state, true); }
BENCHMARK(BM_CatThroughOpenSshTerminal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double median(std::vector<double> values);

// The session and `ssh -tt` in turn, the session first in each pair
// (argument: pairs). `ssh -tt` logs in on each run: its connect-only run
// (`true`) is timed right after and taken off, so both sides are the output
// alone. Throughputs in MiB/s; the ratio is the session's over ssh's.
void BM_CatAlternated(benchmark::State& state) {
  auto& w = world();
  const int pairs = static_cast<int>(state.range(0));
  const Uuid id = w.open_connected();
  const std::string command = ssh_cat_command(w, true);
  auto login_args = w.ssh_args(true);
  login_args.push_back("true");
  const std::string login = shell_words(login_args) + " > /dev/null";
  const auto run_ssh = [&](const std::string& c) {
    return qor::bench::seconds_of([&] {
      if (!run_command({"sh", "-c", c}, {.timeout = 120s}).ok()) state.SkipWithError("ssh failed");
    });
  };
  constexpr double kMiB = static_cast<double>(kFileBytes) / (1024.0 * 1024.0);
  for (auto _ : state) {
    std::vector<double> ours, theirs, ratio;
    for (int i = 0; i < pairs; ++i) {
      const auto [elapsed, seen] = cat_once(w, id);
      if (seen.bytes < kFileBytes) state.SkipWithError("the view saw less than the file");
      const double net = std::max(run_ssh(command) - run_ssh(login), 1e-6);
      ours.push_back(kMiB / elapsed);
      theirs.push_back(kMiB / net);
      ratio.push_back(net / elapsed);
    }
    state.SetIterationTime(kMiB / median(ours));
    state.counters["session_mib_s"] = median(ours);
    state.counters["ssh_tt_mib_s"] = median(theirs);
    state.counters["throughput_ratio"] = median(ratio);
  }
  w.close(id);
}
BENCHMARK(BM_CatAlternated)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

asio::awaitable<std::vector<double>> keystrokes(SessionManager& manager, Uuid id,
                                                Broadcast<OutputChunk>::Receiver& receiver) {
  std::vector<double> micros;
  for (int i = 0; i < kKeystrokes; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const auto start = std::chrono::steady_clock::now();
    (void)manager.send(id, SessionCommand::input(SharedBytes(std::string(1, key))));
    for (;;) {
      auto chunk = co_await receiver.recv(asio::use_awaitable);
      if (chunk && chunk->view().find(key) != std::string_view::npos) break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  co_return micros;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_KeystrokeEchoSession(benchmark::State& state) {
  auto& w = world();
  const Uuid id = w.open_connected();
  std::this_thread::sleep_for(300ms);  // the prompt has been drawn
  double last = 0;
  for (auto _ : state) {
    auto attached = w.manager->subscribe(id);
    asio::any_io_executor home = attached->home();
    if (!home) home = w.runtime.executor();
    auto micros = asio::co_spawn(asio::make_strand(home),
                                 keystrokes(*w.manager, id, attached->receiver), asio::use_future)
                      .get();
    last = median(micros);
    state.SetIterationTime(last * kKeystrokes / 1e6);
    (void)w.manager->send(id, SessionCommand::input(SharedBytes(std::string("\x15"))));  // kill the typed line
    std::this_thread::sleep_for(100ms);
  }
  state.counters["median_us"] = last;
  w.close(id);
}
BENCHMARK(BM_KeystrokeEchoSession)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// `ssh -tt` on a local pty, as a terminal emulator would run it.
struct PtySsh {
  explicit PtySsh(const std::vector<std::string>& args) {
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PtySsh() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  // Reads what arrives until the output has been quiet for `quiet`.
  std::string drain(std::chrono::milliseconds quiet) {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool wait_for(char key) {
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      if (std::string_view(buffer, static_cast<std::size_t>(n)).find(key) != std::string_view::npos) return true;
    }
  }
  int master = -1;
  pid_t pid = -1;
};

void BM_KeystrokeEchoOpenSsh(benchmark::State& state) {
  auto& w = world();
  PtySsh ssh(w.ssh_args(true));
  ssh.drain(1500ms);
  double last = 0;
  for (auto _ : state) {
    std::vector<double> micros;
    for (int i = 0; i < kKeystrokes; ++i) {
      const char key = static_cast<char>('a' + i % 26);
      const auto start = std::chrono::steady_clock::now();
      if (::write(ssh.master, &key, 1) != 1 || !ssh.wait_for(key)) {
        state.SkipWithError("ssh -tt did not echo");
        return;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    last = median(micros);
    state.SetIterationTime(last * kKeystrokes / 1e6);
    const char kill_line = 0x15;
    (void)::write(ssh.master, &kill_line, 1);
    ssh.drain(100ms);
  }
  state.counters["median_us"] = last;
}
BENCHMARK(BM_KeystrokeEchoOpenSsh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

constexpr const char* kIdleProbeFlag = "--idle-sessions-probe";

// Run in a fresh process of this binary (see main): one session first, so
// that what the first connection sets up once (the SSH and crypto
// libraries, the runtime's pools) is not counted per session, then 50 more;
// prints the growth of private memory, of the proportional set size and of
// the resident set over the 50, and the private memory the first one took,
// in KiB.
// With `own_connections`, each of the 50 has a connection of its own.
int idle_sessions_probe(bool own_connections) {
  auto& w = world();
  std::this_thread::sleep_for(500ms);
  const Memory start = memory_of(0);
  const Uuid warm = w.open_connected();
  std::this_thread::sleep_for(1s);
  const Memory before = memory_of(0);
  std::vector<Uuid> ids;
  for (int i = 0; i < kIdleSessions; ++i) {
    ids.push_back(own_connections ? w.open_connected("host:bench-" + std::to_string(i)) : w.open_connected());
  }
  std::this_thread::sleep_for(1s);
  const Memory after = memory_of(0);
  std::printf("%ld %ld %ld %ld\n", after.private_kib - before.private_kib, after.pss - before.pss,
              after.rss - before.rss, before.private_kib - start.private_kib);
  std::fflush(stdout);
  for (const auto& id : ids) w.close(id);
  w.close(warm);
  return 0;
}

// Argument: 0 the 50 on one connection, 1 a connection each.
void BM_IdleSessionsMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto probe = run_command({"/proc/self/exe", kIdleProbeFlag, std::to_string(state.range(0))}, {.timeout = 180s});
    std::istringstream numbers(probe.out);
    long private_kib = 0, pss = 0, rss = 0, first = 0;
    if (!probe.ok() || !(numbers >> private_kib >> pss >> rss >> first)) {
      state.SkipWithError(("the probe failed: " + probe.describe()).c_str());
      return;
    }
    state.counters["private_kib_per_session"] = static_cast<double>(private_kib) / kIdleSessions;
    state.counters["pss_kib_per_session"] = static_cast<double>(pss) / kIdleSessions;
    state.counters["rss_kib_per_session"] = static_cast<double>(rss) / kIdleSessions;
    // The first session with what it sets up once for all that follow.
    state.counters["first_session_private_kib"] = static_cast<double>(first);
  }
}
BENCHMARK(BM_IdleSessionsMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The clients' own pages: private memory summed over the 50 processes (the
// shared libraries they map are counted once for the machine, not once per
// client); their summed resident sets for reference.
void BM_IdleOpenSshMemory(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    std::vector<std::unique_ptr<PtySsh>> clients;
    for (int i = 0; i < kIdleSessions; ++i) clients.push_back(std::make_unique<PtySsh>(w.ssh_args(true)));
    for (auto& c : clients) c->drain(300ms);
    Memory total;
    for (auto& c : clients) {
      const Memory m = memory_of(c->pid);
      total.private_kib += m.private_kib;
      total.pss += m.pss;
      total.rss += m.rss;
    }
    state.counters["private_kib_per_session"] = static_cast<double>(total.private_kib) / kIdleSessions;
    state.counters["pss_kib_per_session"] = static_cast<double>(total.pss) / kIdleSessions;
    state.counters["rss_kib_per_session"] = static_cast<double>(total.rss) / kIdleSessions;
  }
}
BENCHMARK(BM_IdleOpenSshMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == kIdleProbeFlag) return idle_sessions_probe(std::string_view(argv[2]) == "1");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
