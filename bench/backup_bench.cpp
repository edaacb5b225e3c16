// Backups of a large store on a real SQLCipher file: 10,000 hosts, 1,000
// credentials and 100,000 activity entries. The export (store read, cut,
// JSON) and the import (read, plan, apply, one-transaction restore) are
// timed apart from the Argon2id derivation, which is timed on its own, as
// is the sealing of the payload. Peak memory is the process's high-water
// mark. `backup_bench --seal <payload> <out>` writes one encrypted file of a
// payload for the side-by-side run against gpg, age and 7-Zip
// (bench/backup_peers.py); `--read <file>` reads one file as an import
// does and gives the peak memory; `--payload <out> [hosts]` writes the
// payload of the filled store (10,000 hosts unless told); `--ratio
// <payload>` gives what a payload's parsed value takes, in bytes and times
// its size. Through a running engine, a simple request's
// time to its reply is measured while an encrypted export of everything
// runs, beside the same request on the idle engine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../core/src/backup/backup_import.hpp"
#include "../core/src/engine/modules/backup/backup_parts.hpp"
#include "bench_support.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/backup/backup_rows.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/engine/core.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/vault/key_protection.hpp"

namespace {

using namespace qor;

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<BackupCategory> all_categories() {
  std::vector<BackupCategory> out;
  for (std::size_t i = 0; i < kBackupCategoryCount; ++i) out.push_back(static_cast<BackupCategory>(i));
  return out;
}

// Hosts in each of the inventory's 100 racks (`--payload` may ask for more).
int hosts_per_rack = 100;

// 10,000 hosts, 1,000 credentials and 100,000 activity entries.
void fill(Store& store) {
  bench::fill_inventory(store, hosts_per_rack);
  for (int i = 0; i < 1000; ++i) {
    StoredSecret secret{StoredPassword{SecretBuffer(std::string_view("password-" + std::to_string(i)))}};
    bench::must(create_credential(store, "login " + std::to_string(i), std::move(secret), {}), "credential");
  }
  auto filled = store.with_connection([](sql::Connection& db) -> sql::Status {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    for (int i = 0; i < 100000; ++i) {
      auto ok = sql::run(db, "INSERT INTO activity (at,kind,summary) VALUES (?1,'other',?2)", std::int64_t{i},
                         "entry number " + std::to_string(i) + " of the benchmark's activity history");
      if (!ok) return ok;
    }
    return tx->commit();
  });
  if (!filled) std::abort();
}

// The filled store, made once for every benchmark of the run.
struct Filled {
  bench::Folder folder{"qor-backup-bench"};
  std::shared_ptr<Store> store;
  Filled() {
    store = bench::must(Store::open(folder.path() / "qorvane.db", bench::bench_key(), folder.path() / "backups"), "open");
    fill(*store);
  }
};

Filled& filled() {
  static Filled instance;
  return instance;
}

std::string payload_json() {
  auto payload = bench::must(export_all(backup_parts(), *filled().store, true), "export");
  backup_parts().keep(payload, all_categories(), true);
  return json::to_json(payload);
}

void BM_ExportWithoutKdf(benchmark::State& state) {
  Store& store = *filled().store;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto payload = bench::must(export_all(backup_parts(), store, true), "export");
    backup_parts().keep(payload, all_categories(), true);
    const std::string text = json::to_json(payload);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["payload_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_MiB"] = peak_mib();
}
BENCHMARK(BM_ExportWithoutKdf)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Argon2id(benchmark::State& state) {
  const SecretBuffer passphrase(std::string_view("benchmark passphrase"));
  const std::array<std::byte, kBackupSaltBytes> salt{};
  for (auto _ : state) {
    auto key = bench::must(derive_backup_key(passphrase.bytes(), salt, kBackupKdfMemoryKib, kBackupKdfPasses,
                                             kBackupKdfLanes),
                           "derive");
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_Argon2id)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SealPayload(benchmark::State& state) {
  const std::string text = payload_json();
  const std::array<std::byte, 32> key{};
  const std::array<std::byte, kBackupNonceBytes> nonce{};
  for (auto _ : state) {
    auto sealed = aead_seal(key, nonce, std::as_bytes(std::span(text.data(), text.size())), {});
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SealPayload)->Unit(benchmark::kMillisecond)->Iterations(5);

std::int64_t bench_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void BM_ImportReplaceWithoutKdf(benchmark::State& state) {
  const std::string text = payload_json();
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<bench::Folder>("qor-backup-import-bench");
    auto store = bench::must(Store::open(folder->path() / "qorvane.db", bench::bench_key(), folder->path() / "backups"),
                             "open");
    state.ResumeTiming();
    auto payload = bench::must(read_backup_plaintext(text, kBackupVersion), "read");
    auto current = bench::must(export_all(backup_parts(), *store, true), "current");
    const auto categories = all_categories();
    BackupPayload view = backup_parts().without(current, categories);
    ImportPlan plan = plan_backup_import(backup_parts(), payload, view);
    AppliedImport applied = apply_backup(backup_parts(), plan, {}, ImportChoice::Skip, bench_now_ms());
    applied.set.categories = categories;
    if (auto ok = restore_all(backup_parts(), *store, applied.set); !ok) std::abort();
    state.PauseTiming();
    if (applied.outcome.added.hosts != 10000 || applied.outcome.added.credentials != 1000) std::abort();
    store.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = peak_mib();
}
BENCHMARK(BM_ImportReplaceWithoutKdf)->Unit(benchmark::kMillisecond)->Iterations(5);

// An engine with a password vault whose store holds the same records, made
// once for the run.
struct FilledEngine {
  bench::Folder folder{"qor-backup-engine-bench"};
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(2);
  Core core;
  FilledEngine() : core(bench::must(Core::start(config()), "start")) {
    const SecretBuffer password("correct horse battery");
    bench::must(core.vault_initialize(&password), "create the vault");
    fill(*bench::must(core.store(), "store"));
  }
  CoreConfig config() { return bench::engine_config(folder.path(), pool); }
};

// One request through the API, on an executor of the calling thread; the
// time from sending it to its reply, in milliseconds.
double ask(Core& core, const std::string& text) {
  asio::io_context context;
  auto request = json::parse_request(text);
  if (!request) std::abort();
  const auto start = std::chrono::steady_clock::now();
  auto reply = asio::co_spawn(context, run_api_request(core, *request), asio::use_future);
  context.run();
  const ApiOutcome outcome = reply.get();
  if (outcome.form != ApiOutcome::Form::Reply) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), outcome.json.c_str());
    std::abort();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// While an encrypted export of every category runs (Argon2id included), a
// settings read is sent every 2 ms from another thread; the same reads on the
// idle engine come first (not timed). The time is the export's with the
// reads beside it.
void BM_RequestsAnsweredDuringExport(benchmark::State& state) {
  static FilledEngine engine;
  const std::string simple = R"({"user":"local","command":{"cmd":"getSettings"}})";
  std::vector<double> idle;
  std::vector<double> during;
  std::vector<double> exports;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 200; ++i) idle.push_back(ask(engine.core, simple));
    const auto path = engine.folder.path() / ("export-" + std::to_string(run++) + ".qorbackup");
    const std::string exporting = R"({"user":"local","command":{"cmd":"exportBackup","input":{"path":")" + path.string() +
                                  R"(","categories":["hosts","credentials","knownHosts","profiles","clips","dashboards",)"
                                  R"("forwards","syncPairs","settings","activity","workspaces"],"passphrase":"bench passphrase"}}})";
    std::atomic<bool> done{false};
    state.ResumeTiming();
    std::thread exporter([&] {
      exports.push_back(ask(engine.core, exporting));
      done = true;
    });
    while (!done) {
      during.push_back(ask(engine.core, simple));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    exporter.join();
  }
  state.counters["export_median_ms"] = quantile(exports, 0.5);
  state.counters["idle_median_ms"] = quantile(idle, 0.5);
  state.counters["idle_p99_ms"] = quantile(idle, 0.99);
  state.counters["during_median_ms"] = quantile(during, 0.5);
  state.counters["during_p99_ms"] = quantile(during, 0.99);
  state.counters["during_max_ms"] = quantile(during, 1.0);
  state.counters["answered_during"] = static_cast<double>(during.size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RequestsAnsweredDuringExport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One payload encrypted as the export does it: Argon2id at the written
// costs, then XChaCha20-Poly1305 over the bytes. Like the peer tools it is
// given the bytes, so neither side parses or writes JSON here.
int seal_file(const char* in, const char* out) {
  std::ifstream file(in, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const SecretBuffer passphrase(std::string_view("benchmark passphrase"));
  const SealRandom random = SealRandom::fresh();
  auto key = derive_backup_key(passphrase.bytes(), random.salt, kBackupKdfMemoryKib, kBackupKdfPasses, kBackupKdfLanes);
  if (!key) return 2;
  auto sealed = aead_seal(key->bytes().subspan(0, kBackupKeyBytes), random.nonce,
                          std::as_bytes(std::span(text.data(), text.size())), {});
  if (!sealed) return 3;
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(sealed->data()),
                                             static_cast<std::streamsize>(sealed->size()));
  return 0;
}

// One backup file read as an import reads it (the bounded file read, then
// the header, digest, parse and payload): what it said and the process's
// peak memory, for hostile files built outside.
int read_file(const char* path) {
  auto bytes = read_backup_file(path);
  if (!bytes) {
    std::printf("refused: %s\n", bytes.error().message().c_str());
  } else {
    auto opened = read_backup(*bytes, nullptr);
    std::printf("%s\n", opened ? "read" : ("refused: " + opened.error().message()).c_str());
  }
  std::printf("peak_rss_MiB %.0f\n", peak_mib());
  return 0;
}

// What a payload's parsed value takes, as the parser counts it: the least
// budget it parses within, in bytes and as a multiple of its size.
int value_ratio(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const auto parses_within = [&](std::size_t budget) {
    json::ParseOptions options{json::Duplicates::LastWins};
    options.max_bytes = kMaxBackupFileBytes;
    options.max_value_bytes = budget;
    return static_cast<bool>(json::parse(text, options));
  };
  std::size_t low = 0, high = 64 * text.size() + 1;
  if (!parses_within(high)) return 1;
  while (low + 1 < high) {
    const std::size_t middle = low + (high - low) / 2;
    (parses_within(middle) ? high : low) = middle;
  }
  std::printf("%zu bytes: the value takes %zu bytes (%.2f MiB), %.2f times the text\n", text.size(), high,
              static_cast<double>(high) / (1 << 20), static_cast<double>(high) / static_cast<double>(text.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return read_file(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--ratio") == 0) return value_ratio(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--seal") == 0) return seal_file(argv[2], argv[3]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--payload") == 0) {
    if (argc == 4) hosts_per_rack = std::atoi(argv[3]) / 100;
    std::ofstream(argv[2], std::ios::binary) << payload_json();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
