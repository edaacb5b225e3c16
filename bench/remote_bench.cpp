// The remote command runner against OpenSSH's own client, side by side, on
// the test fixtures' sshd on loopback:
//  - `true` on a pooled connection, against `ssh host true` over an
//    OpenSSH ControlMaster connection (both reuse a logged-in connection);
//  - 1 GiB streamed to the output callback, against
//    `ssh host cat file > /dev/null` (a sparse file, removed afterwards);
//  - 64 runs at once on one connection: threads and memory before and
//    while they run.
// Everything runs in one process so the figures are comparable.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qor/remote/runner.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"

namespace {

using namespace qor;
using namespace qor::test;
using namespace std::chrono_literals;

constexpr std::uint64_t kBulkBytes = 1ull << 30;
constexpr int kConcurrent = 64;

struct World {
  World() : runtime(2), folder("qor-remote-bench") {
    auto made = make_key({.type = "ed25519"});
    if (!made) throw std::runtime_error(made.error());
    key = *made;
    // One connection carries all 64 concurrent runs: the server must allow
    // that many sessions on it (OpenSSH's default is 10).
    auto started = SshdHost::start({.authorized_keys = {key.public_text}, .extra_config = {"MaxSessions 100"}});
    if (!started) throw std::runtime_error(started.error());
    sshd.emplace(std::move(*started));
    known_hosts = (folder.path() / "known_hosts").string();
    std::ofstream(known_hosts) << sshd->endpoint().known_hosts();
    big_file = (folder.path() / "big").string();
    control = (folder.path() / "cm").string();
    clock = std::make_shared<SystemClock>();
    context.host_keys = std::make_shared<KnownHostsVerifier>(sshd->endpoint().known_hosts());
    auto login = std::make_shared<SecretAuthenticator>();
    login->set(std::nullopt, SecretAuthenticator::private_key(key.private_text));
    context.login = login;
    runtime.start();
    pool = ConnectionPool::create(runtime.executor(), clock);
    lease = bench::must(run(connect_leased(pool, spec(), context)), "connect");
  }
  ~World() {
    run_command({"rm", "-f", big_file});
    lease.release();
    run([](std::shared_ptr<ConnectionPool> p) -> asio::awaitable<int> {
      co_await p->close_all();
      co_return 0;
    }(pool));
    runtime.stop();
  }

  ConnectSpec spec() const {
    ConnectSpec s;
    s.pool_key = "host:bench";
    s.label = "bench";
    s.address = sshd->host();
    s.port = sshd->port();
    s.username = sshd->user();
    return s;
  }
  RemoteTarget target() const { return RemoteTarget{pool, context, spec()}; }

  std::vector<std::string> ssh_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"ssh", "-F", "/dev/null", "-o", "UserKnownHostsFile=" + known_hosts, "-o",
                                  "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
                                  "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-i",
                                  key.private_path.string(), "-p", std::to_string(sshd->port())};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(sshd->user() + "@" + sshd->host());
    return args;
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
  }

  Runtime runtime;
  bench::Folder folder;
  KeyPair key;
  std::optional<SshdHost> sshd;
  std::string known_hosts;
  std::string big_file;
  std::string control;
  std::shared_ptr<Clock> clock;
  SshContext context;
  std::shared_ptr<ConnectionPool> pool;
  ConnectionLease lease;
};

World& world() { return bench::shared<World>(); }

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

RemoteCommand shell(std::string text) {
  RemoteCommand command;
  command.command = std::move(text);
  return command;
}

void BM_True_Runner(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto ran = w.run(run_remote_command(w.target(), shell("true")));
    if (!ran || ran->exit_status != 0u) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_True_Runner)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_True_OpenSshControlMaster(benchmark::State& state) {
  auto& w = world();
  const std::vector<std::string> master_options{"-o", "ControlMaster=yes", "-o", "ControlPath=" + w.control,
                                                "-o", "ControlPersist=yes", "-N", "-f"};
  if (!run_command(w.ssh_args(master_options)).ok()) {
    state.SkipWithError("the control master did not start");
    return;
  }
  auto args = w.ssh_args({"-o", "ControlMaster=no", "-o", "ControlPath=" + w.control});
  args.push_back("true");
  for (auto _ : state) {
    if (!run_command(args).ok()) state.SkipWithError("ssh failed");
  }
  run_command(w.ssh_args({"-o", "ControlPath=" + w.control, "-O", "exit"}));
}
BENCHMARK(BM_True_OpenSshControlMaster)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void make_big_file(World& w) { run_command({"truncate", "-s", std::to_string(kBulkBytes), w.big_file}); }

void BM_Stream1GiB_Runner(benchmark::State& state) {
  auto& w = world();
  make_big_file(w);
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    auto on_output = [&bytes](int stream, std::string_view chunk) {
      if (stream == 0) bytes += chunk.size();
    };
    auto command = shell("cat " + w.big_file);
    command.timeout = 600s;
    auto ended = w.run(run_remote_streaming(w.target(), std::move(command), on_output));
    if (!ended || bytes != kBulkBytes) state.SkipWithError("short stream");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  run_command({"rm", "-f", w.big_file});
}
BENCHMARK(BM_Stream1GiB_Runner)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Stream1GiB_OpenSsh(benchmark::State& state) {
  auto& w = world();
  make_big_file(w);
  std::string line;
  for (const auto& a : w.ssh_args()) line += "'" + a + "' ";
  const std::vector<std::string> command{"sh", "-c", line + "cat " + w.big_file + " >/dev/null"};
  for (auto _ : state) {
    if (!run_command(command, {.timeout = std::chrono::milliseconds(600000)}).ok()) state.SkipWithError("ssh failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  run_command({"rm", "-f", w.big_file});
}
BENCHMARK(BM_Stream1GiB_OpenSsh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 64 runs at once on the one pooled connection, each sleeping a little so
// that all are open together. Runs are coroutines on the runtime's two
// threads, not threads of their own; each holds a channel and a small
// capture.
void BM_SixtyFourConcurrentRuns(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    const long threads_before = status_field("Threads:");
    const long rss_before = status_field("VmRSS:");
    std::vector<std::future<RemoteResult<RemoteOutput>>> runs;
    for (int i = 0; i < kConcurrent; ++i)
      runs.push_back(asio::co_spawn(asio::make_strand(w.runtime.executor()),
                                    run_remote_command(w.target(), shell("sleep 0.5; echo done")), asio::use_future));
    std::this_thread::sleep_for(250ms);
    const long threads_during = status_field("Threads:");
    const long rss_during = status_field("VmRSS:");
    int ok = 0;
    for (auto& run : runs) {
      auto ran = run.get();
      ok += ran && ran->out == "done\n";
    }
    state.counters["ok"] = ok;
    state.counters["connections"] = static_cast<double>(w.pool->connections("host:bench").size());
    state.counters["threads_before"] = static_cast<double>(threads_before);
    state.counters["threads_during"] = static_cast<double>(threads_during);
    state.counters["rss_kib_per_run"] = static_cast<double>(rss_during - rss_before) / kConcurrent;
  }
}
BENCHMARK(BM_SixtyFourConcurrentRuns)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qor::bench::run_benchmarks(argc, argv); }
