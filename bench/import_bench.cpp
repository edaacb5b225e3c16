// Importing an OpenSSH client configuration into a real SQLCipher store:
// hosts that each jump through the one before (a ProxyJump chain), against
// the same number of hosts without jumps. The chained import should cost
// about as much per host as the plain one, whatever the host count. Then
// known_hosts files and CSV files with many groups. Every case reports the
// process's peak resident size: run one case per process
// (--benchmark_filter) for a peak of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/resource.h>

#include "bench_support.hpp"
#include "qor/hostimport/host_import.hpp"
#include "qor/base/base64.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/json/codec.hpp"
#include "qor/store/store.hpp"

namespace {

using namespace qor;

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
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
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ImportOpenSshConfigChained(benchmark::State& state) { run_import(state, true); }
BENCHMARK(BM_ImportOpenSshConfigChained)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportOpenSshConfigUnchained(benchmark::State& state) { run_import(state, false); }
BENCHMARK(BM_ImportOpenSshConfigUnchained)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// An ed25519 host key line's type and base64, distinct for each seed.
std::string host_key(std::uint32_t seed) {
  std::vector<std::uint8_t> blob = {0, 0, 0, 11};
  for (const char c : std::string("ssh-ed25519")) blob.push_back(static_cast<std::uint8_t>(c));
  for (const std::uint8_t b : {0, 0, 0, 32}) blob.push_back(b);
  for (std::uint32_t i = 0; i < 32; ++i) blob.push_back(static_cast<std::uint8_t>((seed * 2654435761u >> (i % 24)) + i));
  return "ssh-ed25519 " + base64_encode(std::span<const std::uint8_t>(blob));
}

tl::expected<ImportReport, CoreError> import_known_hosts_text(Store& store, std::string_view text) {
  return import_known_hosts_into(store, text);
}

// `lines` lines of two names each (a name and its address), one key per
// line; with `lines` 1 and `names` many, one long line of names.
void run_known_hosts(benchmark::State& state, const std::string& text, std::uint32_t expected) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<bench::Folder>("qor-knownhosts-bench");
    auto store = bench::must(Store::open(folder->path() / "qorvane.db", bench::bench_key(), folder->path() / "backups"),
                             "open");
    state.ResumeTiming();
    auto report = bench::must(import_known_hosts_text(*store, text), "import");
    state.PauseTiming();
    if (report.known_hosts_added != expected) {
      std::fprintf(stderr, "imported %u of %u keys\n", report.known_hosts_added, expected);
      std::abort();
    }
    store.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ImportKnownHostsLines(benchmark::State& state) {
  std::string text;
  const auto lines = static_cast<std::uint32_t>(state.range(0));
  for (std::uint32_t i = 0; i < lines; ++i) {
    text += "host" + std::to_string(i) + ".example.net,10." + std::to_string(i / 65536) + "." +
            std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + " " + host_key(i) + "\n";
  }
  run_known_hosts(state, text, 2 * lines);
}
BENCHMARK(BM_ImportKnownHostsLines)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportKnownHostsOneLongLine(benchmark::State& state) {
  std::string text;
  const auto names = static_cast<std::uint32_t>(state.range(0));
  for (std::uint32_t i = 0; i < names; ++i) text += (i ? ",h" : "h") + std::to_string(i);
  text += " " + host_key(7) + "\n";
  run_known_hosts(state, text, names);
}
BENCHMARK(BM_ImportKnownHostsOneLongLine)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

// `lines` hashed lines, as the client writes them with HashKnownHosts (one
// per host address, hashed here with OpenSSL's own HMAC), against `hosts`
// saved hosts, each with a name and an address: every line is tried against
// every host's address and name, lines times twice the hosts HMACs in all.
// With 0 hosts, the reading alone.
void BM_ImportKnownHostsHashed(benchmark::State& state) {
  const auto lines = static_cast<std::uint32_t>(state.range(0));
  const auto hosts = static_cast<std::uint32_t>(state.range(1));
  const auto address = [](std::uint32_t i) {
    return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
  };
  std::string text;
  for (std::uint32_t i = 0; i < lines; ++i) {
    std::array<std::uint8_t, 20> salt{};
    for (std::size_t b = 0; b < salt.size(); ++b) salt[b] = static_cast<std::uint8_t>(i * 31 + b * 7);
    const std::string name = address(i);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
         name.size(), mac.data(), &length);
    text += "|1|" + base64_encode(std::span<const std::uint8_t>(salt)) + "|" +
            base64_encode(std::span<const std::uint8_t>(mac.data(), length)) + " " + host_key(i) + "\n";
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<bench::Folder>("qor-knownhosts-bench");
    auto store = bench::must(Store::open(folder->path() / "qorvane.db", bench::bench_key(), folder->path() / "backups"),
                             "open");
    std::string config;
    for (std::uint32_t i = 0; i < hosts; ++i) config += "Host h" + std::to_string(i) + "\n  HostName " + address(i) + "\n";
    bench::must(import_openssh_config(*store, config, std::nullopt), "hosts");
    state.ResumeTiming();
    auto report = bench::must(import_known_hosts_text(*store, text), "import");
    state.PauseTiming();
    if (report.known_hosts_added != std::min(lines, hosts)) {
      std::fprintf(stderr, "imported %u of %u keys\n", report.known_hosts_added, std::min(lines, hosts));
      std::abort();
    }
    store.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["hosts"] = static_cast<double>(hosts);
}
BENCHMARK(BM_ImportKnownHostsHashed)
    ->Args({2000, 0})
    ->Args({2000, 2000})
    ->Args({4000, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A CSV host file of `rows` hosts in 50 groups of two levels, each host
// jumping through the first of its group: the preview compares every row
// with the store and the other rows, the import makes the groups, the
// hosts and the links.
// With `groups` 0 the hosts share 50 groups of two levels; otherwise host i
// goes into its own top-level group "G<i % groups>", with no jump host.
std::filesystem::path write_csv(const bench::Folder& folder, std::int64_t rows, std::int64_t groups = 0) {
  std::string text = "name,address,port,username,group,jump host\n";
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t group = i % 50;
    text += "h" + std::to_string(i) + ",10." + std::to_string(i / 65000) + "." + std::to_string(i / 250 % 250) + "." +
            std::to_string(i % 250 + 1) + ",22,admin,";
    if (groups > 0) {
      text += "G" + std::to_string(i % groups) + ",\n";
      continue;
    }
    text += "Site" + std::to_string(group / 10) + "/Rack" + std::to_string(group) + "," +
            (i >= 50 ? "h" + std::to_string(group) : std::string()) + "\n";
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
    const HostImportSource source{HostImportCsv{write_csv(*folder, state.range(0), state.range(1)).string()}};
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
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// 10,000 hosts in 50 groups; 20,000 hosts each in a group of its own.
BENCHMARK(BM_CsvImport)->Args({10000, 0})->Args({20000, 20000})->Iterations(1)->Unit(benchmark::kMillisecond);

// One row nested `levels` groups deep: the preview's size.
void BM_CsvPreviewDeepGroups(benchmark::State& state) {
  bench::Folder folder("qor-csv-bench");
  std::string path = "g0";
  for (std::int64_t i = 1; i < state.range(0); ++i) path += "/g" + std::to_string(i);
  const auto file = folder.path() / "deep.csv";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  const std::string text = "address,group\n10.0.0.1," + path + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  const HostImportSource source{HostImportCsv{file.string()}};
  auto store = bench::must(Store::open(folder.path() / "qorvane.db", bench::bench_key(), folder.path() / "backups"), "open");
  std::size_t reply = 0;
  for (auto _ : state) {
    auto preview = bench::must(preview_host_import(*store, source), "preview");
    reply = json::to_json(preview).size();
  }
  state.counters["reply_bytes"] = static_cast<double>(reply);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CsvPreviewDeepGroups)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
