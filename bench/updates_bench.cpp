// The automatic-update pass over 1,000 host records, each with an admin
// account and a state checked an hour ago: its two phases as the engine
// runs them on the store (the update context loaded, every host's due
// check, then every host's automatic decision), timed, with the SQL
// statements the store ran counted. No host is due and no window is open,
// so the pass starts no work: what is measured is its cost every minute.

#include <benchmark/benchmark.h>

#include <sqlcipher/sqlite3.h>

#include <array>
#include <memory>

#include "bench_support.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/updates/update_rows.hpp"
#include "qor/updates/update_settings.hpp"
#include "updates/update_scheduler.hpp"
#include "engine/modules/updates/updates_module.hpp"

namespace {

using namespace qor;

constexpr int kHosts = 1'000;
constexpr std::int64_t kNowMs = 1'729'987'200'000;

struct Fleet {
  bench::Folder folder{"qor-updates-bench"};
  std::shared_ptr<Store> store;
  std::uint64_t statements = 0;

  Fleet() {
    store = bench::must(Store::open(folder.path() / "qorvane.db", bench::bench_key(), folder.path() / "backups"), "open");
    for (int i = 0; i < kHosts; ++i) {
      HostInput input;
      input.name = "h" + std::to_string(i);
      input.address = input.name + ".lan";
      input.port = 22;
      const Uuid id = bench::must(create_host(*store, input), "host").id;
      bench::must(create_account(*store, AccountInput{NodeRef::host(id), "Updates", "updater", std::nullopt,
                                                      AccountRole::Admin}),
                  "account");
      HostUpdateState state;
      state.manager = PackageManager::Apt;
      state.checked_at_ms = kNowMs - 3'600'000;
      state.attempted_at_ms = state.checked_at_ms;
      state.packages = {PendingPackage{"openssl", "3.0.11", "3.0.13", true, "bookworm-security"}};
      state.security = 1;
      if (!put_update_state(*store, id, state)) std::abort();
    }
    store->with_connection([this](sql::Connection& c) {
      sqlite3_trace_v2(
          c.handle(), SQLITE_TRACE_STMT,
          [](unsigned, void* counter, void*, void*) {
            ++*static_cast<std::uint64_t*>(counter);
            return 0;
          },
          &statements);
      return true;
    });
  }
};

void BM_AutomaticPassOverAThousandHosts(benchmark::State& state) {
  static Fleet fleet;
  UpdateRegistries registries;
  registries.set_zone("Europe/Berlin");
  std::uint64_t statements = 0;
  for (auto _ : state) {
    const std::uint64_t before = fleet.statements;
    auto checks = bench::must(load_update_context(*fleet.store), "context");
    auto due = due_update_checks(*fleet.store, checks, registries, kNowMs);
    auto runs = bench::must(load_update_context(*fleet.store), "context");
    auto batches = automatic_batches(*fleet.store, runs, registries, kNowMs);
    benchmark::DoNotOptimize(due);
    benchmark::DoNotOptimize(batches);
    if (!due.empty() || !batches.empty()) state.SkipWithError("the pass found work");
    statements = fleet.statements - before;
  }
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_AutomaticPassOverAThousandHosts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
