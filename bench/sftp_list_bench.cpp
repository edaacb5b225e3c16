// Listing a folder of 10,000 entries over SFTP, side by side with OpenSSH's
// own client (`sftp -b` running `ls -l`), on loopback and at 50 ms each way
// through the relay; and this computer's side: listing 10,000 entries and a
// recursive delete of a 10,000-file tree.
//
// OpenSSH's client connects and logs in on every run, so each of its
// iterations runs `ls -l` and then `pwd` alone and reports the difference,
// the listing alone, as its time (the whole run is the counter `gross_ms`),
// to set beside ours on an open session (the file pane's case). Ours is also
// timed with a new connection each time, beside OpenSSH's whole run.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "qor/fs/local_fs.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/ssh/static_auth.hpp"
#include "support/keyed_sshd.hpp"
#include "support/ssh_client.hpp"
#include "support/tcp_relay.hpp"
#include "support/temp_dir.hpp"
#include "bench_support.hpp"
#include "sftp_bench_host.hpp"

namespace {

using namespace qor;
using namespace qor::test;
namespace fs = std::filesystem;

constexpr int kEntries = 10000;

void fill_folder(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kEntries; ++i) {
    std::ofstream(folder / ("file-" + std::to_string(i) + ".txt")) << i;
  }
}

struct World : qor::bench::SftpBenchHost {
  World() : SftpBenchHost("qor-sftp-bench", std::chrono::milliseconds(50)) {
    folder = (sshd->home() / "big").string();
    fill_folder(folder);
  }

  BlockingPool pool_blocking;
  std::string folder;
};

World& world() { return qor::bench::shared<World>(); }

std::size_t list_on(World& w, SftpLink& link) {
  FsOps ops(w.pool_blocking);
  const ResolvedEndpoint side{link.client};
  auto listing = w.run(ops.list_dir(side, w.folder));
  if (!listing) throw std::runtime_error(listing.error().message());
  return listing->entries.size();
}

void BM_QorvaneListOpenSession(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
  SftpLink link = w.open(slow, pool);
  for (auto _ : state) benchmark::DoNotOptimize(list_on(w, link));
  state.counters["entries"] = kEntries;
}

void BM_QorvaneConnectAndList(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  for (auto _ : state) {
    auto pool = ConnectionPool::create(w.runtime.executor(), w.clock);
    SftpLink link = w.open(slow, pool);
    benchmark::DoNotOptimize(list_on(w, link));
    link = SftpLink();
    w.run(pool->close_all());
  }
}

SshLogin openssh_login() {
  SshLogin login;
  login.identity = user_key().private_path;
  login.timeout = std::chrono::seconds(120);
  return login;
}

void BM_OpenSshSftpLsL(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  const auto run = [&](const std::string& commands) {
    auto done = sftp_batch(w.endpoint(slow), openssh_login(), commands);
    if (!done.ok()) throw std::runtime_error(done.describe());
  };
  double gross = 0;
  for (auto _ : state) {
    const double whole = qor::bench::seconds_of([&] { run("ls -l " + w.folder + "\n"); });
    const double login = qor::bench::seconds_of([&] { run("pwd\n"); });
    state.SetIterationTime(std::max(whole - login, 0.0));
    gross += whole;
  }
  state.counters["gross_ms"] = gross * 1000.0 / static_cast<double>(state.iterations());
}

void BM_OpenSshSftpConnectOnly(benchmark::State& state) {
  World& w = world();
  const bool slow = state.range(0) != 0;
  for (auto _ : state) {
    auto done = sftp_batch(w.endpoint(slow), openssh_login(), "pwd\n");
    if (!done.ok()) throw std::runtime_error(done.describe());
  }
}

void BM_LocalList(benchmark::State& state) {
  TempDir dir = *TempDir::create("qor-local-list");
  fill_folder(dir / "big");
  const std::string path = (dir / "big").string();
  for (auto _ : state) {
    auto listing = local_list_dir(path);
    if (!listing || listing->entries.size() != kEntries) throw std::runtime_error("listing failed");
  }
}

void BM_LocalRecursiveDelete(benchmark::State& state) {
  TempDir dir = *TempDir::create("qor-local-delete");
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = dir / "tree";
    for (int d = 0; d < 100; ++d) {
      const fs::path sub = tree / ("d" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < kEntries / 100; ++f) std::ofstream(sub / ("f" + std::to_string(f))) << f;
    }
    state.ResumeTiming();
    auto removed = local_remove_tree(tree.string(), true);
    if (!removed) throw std::runtime_error(removed.error().message());
  }
}

void BM_StdRemoveAll(benchmark::State& state) {
  TempDir dir = *TempDir::create("qor-local-delete-std");
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = dir / "tree";
    for (int d = 0; d < 100; ++d) {
      const fs::path sub = tree / ("d" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < kEntries / 100; ++f) std::ofstream(sub / ("f" + std::to_string(f))) << f;
    }
    state.ResumeTiming();
    fs::remove_all(tree);
  }
}

}  // namespace

// Argument: 0 loopback, 1 through the relay at 50 ms each way.
BENCHMARK(BM_QorvaneListOpenSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_QorvaneConnectAndList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSshSftpLsL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_OpenSshSftpConnectOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LocalList)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LocalRecursiveDelete)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StdRemoveAll)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) { return qor::bench::run_benchmarks(argc, argv); }
