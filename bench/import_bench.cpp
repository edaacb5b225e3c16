// Importing an OpenSSH client configuration into a real SQLCipher store:
// hosts that each jump through the one before (a ProxyJump chain), against
// the same number of hosts without jumps. The chained import should cost
// about as much per host as the plain one, whatever the host count.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/store/store.hpp"

namespace {

using namespace qor;

std::array<std::byte, kDataKeyBytes> bench_key() {
  std::array<std::byte, kDataKeyBytes> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(0x3a ^ i);
  return key;
}

// `hosts` Host blocks; with `chained`, host i jumps through host i-1.
std::string config_text(std::int64_t hosts, bool chained) {
  std::string text;
  for (std::int64_t i = 0; i < hosts; ++i) {
    text += "Host h" + std::to_string(i) + "\n  HostName 10.0." + std::to_string(i / 250) + "." +
            std::to_string(i % 250 + 1) + "\n  User admin\n";
    if (chained && i > 0) text += "  ProxyJump h" + std::to_string(i - 1) + "\n";
  }
  return text;
}

void run_import(benchmark::State& state, bool chained) {
  const std::string text = config_text(state.range(0), chained);
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<bench::Folder>("qor-import-bench");
    auto store = bench::must(Store::open(folder->path() / "qorvane.db", bench_key(), folder->path() / "backups"),
                             "open");
    state.ResumeTiming();
    auto report = bench::must(import_openssh_config(*store, text, std::nullopt), "import");
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    if (!report.skipped.empty()) {
      std::fprintf(stderr, "import skipped %zu entries, first: %s\n", report.skipped.size(),
                   report.skipped.front().c_str());
      std::abort();
    }
    store.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["hosts"] = static_cast<double>(state.range(0));
}

void BM_ImportOpenSshConfigChained(benchmark::State& state) { run_import(state, true); }
BENCHMARK(BM_ImportOpenSshConfigChained)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportOpenSshConfigUnchained(benchmark::State& state) { run_import(state, false); }
BENCHMARK(BM_ImportOpenSshConfigUnchained)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
