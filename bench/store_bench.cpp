// The encrypted store on real SQLCipher files: opening and migrating a new
// database, walking a history of 1,000,000 activity entries page by page,
// and recording activity entries one at a time as the engine does.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/store/store.hpp"

namespace {

using namespace qor;

// Each benchmark's files in a private folder of their own.
struct Folder : bench::Folder {
  Folder() : bench::Folder("qor-store-bench") {}
};

std::shared_ptr<Store> open_or_die(const std::filesystem::path& dir) {
  auto store = Store::open(dir / "qorvane.db", bench::bench_key(), dir / "backups");
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().message().c_str());
    std::abort();
  }
  return *store;
}

void BM_OpenAndMigrateNewStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<Folder>();
    state.ResumeTiming();
    auto store = open_or_die(folder->path());
    store.reset();  // closing checkpoints the log: part of an opening's cost
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndMigrateNewStore)->Unit(benchmark::kMillisecond);

// One history of 1,000,000 entries, filled once through a second connection
// in a single transaction (the store itself inserts one at a time).
struct History {
  static constexpr std::int64_t kEntries = 1'000'000;
  Folder folder;
  std::shared_ptr<Store> store;

  History() {
    store = open_or_die(folder.path());
    auto db = Store::open_connection(folder.path() / "qorvane.db", bench::bench_key());
    if (!db || !db->exec("BEGIN")) std::abort();
    auto insert = db->prepare("INSERT INTO activity (at,kind,host_id,host_name,account,summary,detail) "
                              "VALUES (?1,?2,?3,?4,NULL,?5,NULL)");
    if (!insert) std::abort();
    const std::string hosts[] = {Uuid::v4().to_string(), Uuid::v4().to_string(), Uuid::v4().to_string()};
    for (std::int64_t i = 0; i < kEntries; ++i) {
      const bool has_host = i % 4 != 0;
      const std::string& host = hosts[i % 3];
      if (!insert->bind(1, 1'700'000'000'000 + i * 1000) || !insert->bind(2, i % 2 ? "sessionOpened" : "sessionClosed") ||
          !(has_host ? insert->bind(3, host) : insert->bind_null(3)) ||
          !(has_host ? insert->bind(4, "web" + std::to_string(i % 3)) : insert->bind_null(4)) ||
          !insert->bind(5, "Connected to web" + std::to_string(i % 3) + " as deploy") || !insert->execute()) {
        std::abort();
      }
      insert->reset();
    }
    // Into the database file itself, as the history of a long-used store
    // would be, rather than read through a 100 MB write-ahead log.
    if (!db->exec("COMMIT") || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
  }

  static History& get() {
    static History history;
    return history;
  }
};

// Walks the whole history newest first, `page` entries at a time, through
// the paging cursor: 1,000 entries per page as the CSV export asks, 100 as
// the activity view asks.
void BM_ListActivityPaged(benchmark::State& state) {
  History& history = History::get();
  const auto page_size = static_cast<std::uint32_t>(state.range(0));
  std::int64_t entries = 0;
  std::int64_t pages = 0;
  for (auto _ : state) {
    ActivityQuery query{.limit = page_size};
    for (;;) {
      auto page = query_activity(*history.store, query);
      if (!page) std::abort();
      entries += static_cast<std::int64_t>(page->entries.size());
      ++pages;
      if (!page->next_before_id) break;
      query.before_id = page->next_before_id;
    }
  }
  if (entries != History::kEntries * static_cast<std::int64_t>(state.iterations())) std::abort();
  state.SetItemsProcessed(entries);
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListActivityPaged)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A page of one host's entries deep in the history, through the host index.
void BM_ListActivityOneHostPage(benchmark::State& state) {
  History& history = History::get();
  auto newest = query_activity(*history.store, ActivityQuery{.limit = 1});
  if (!newest || newest->entries.empty() || !newest->entries[0].host_id) std::abort();
  ActivityQuery query{.host_id = newest->entries[0].host_id, .before_id = History::kEntries / 2, .limit = 100};
  for (auto _ : state) {
    auto page = query_activity(*history.store, query);
    if (!page || page->entries.size() != 100) std::abort();
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_ListActivityOneHostPage);

void BM_InsertActivity(benchmark::State& state) {
  Folder folder;
  auto store = open_or_die(folder.path());
  const Uuid host = Uuid::v4();
  std::int64_t at = 1'700'000'000'000;
  for (auto _ : state) {
    ActivityRow row;
    row.at = ++at;
    row.kind = ActivityKind::SessionOpened;
    row.host_id = host;
    row.host_name = "web1";
    row.account = "deploy";
    row.summary = "Connected to web1 as deploy";
    auto entry = insert_activity(*store, row);
    if (!entry) std::abort();
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_InsertActivity)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
