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
#include "qor/hostimport/host_import.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/store/store.hpp"

namespace {

using namespace qor;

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
    auto store = bench::must(Store::open(folder->path() / "qorvane.db", bench::bench_key(), folder->path() / "backups"),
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

// A CSV host file of `rows` hosts in 50 groups of two levels, each host
// jumping through the first of its group: the preview compares every row
// with the store and the other rows, the import makes the groups, the
// hosts and the links.
std::filesystem::path write_csv(const bench::Folder& folder, std::int64_t rows) {
  std::string text = "name,address,port,username,group,jump host\n";
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t group = i % 50;
    text += "h" + std::to_string(i) + ",10." + std::to_string(i / 65000) + "." + std::to_string(i / 250 % 250) + "." +
            std::to_string(i % 250 + 1) + ",22,admin,Site" + std::to_string(group / 10) + "/Rack" +
            std::to_string(group) + "," + (i >= 50 ? "h" + std::to_string(group) : std::string()) + "\n";
  }
  const auto path = folder.path() / "hosts.csv";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

void BM_CsvPreview(benchmark::State& state) {
  bench::Folder folder("qor-csv-bench");
  const HostImportSource source{HostImportCsv{write_csv(folder, state.range(0)).string()}};
  auto store = bench::must(Store::open(folder.path() / "qorvane.db", bench::bench_key(), folder.path() / "backups"), "open");
  for (auto _ : state) {
    auto preview = bench::must(preview_host_import(*store, source), "preview");
    benchmark::DoNotOptimize(preview);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CsvPreview)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CsvImport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<bench::Folder>("qor-csv-bench");
    const HostImportSource source{HostImportCsv{write_csv(*folder, state.range(0)).string()}};
    auto store = bench::must(Store::open(folder->path() / "qorvane.db", bench::bench_key(), folder->path() / "backups"),
                             "open");
    auto preview = bench::must(preview_host_import(*store, source), "preview");
    std::vector<std::uint32_t> rows;
    for (const HostImportRow& row : preview.rows) rows.push_back(row.index);
    state.ResumeTiming();
    auto outcome = bench::must(import_hosts(*store, HostImportInput{source, preview.digest, rows}), "import");
    state.PauseTiming();
    if (outcome.error || outcome.report.hosts_created != rows.size() || !outcome.report.skipped.empty()) {
      std::fprintf(stderr, "import made %u of %zu hosts\n", outcome.report.hosts_created, rows.size());
      std::abort();
    }
    store.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CsvImport)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
