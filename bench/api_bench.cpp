// What the request path adds around the store: `listTree` on an inventory of
// 10,000 hosts in 110 groups (QOR_BENCH_HOSTS_PER_GROUP=200 makes it 20,000), sent as the interface sends it (parsed,
// decoded, dispatched as a coroutine, the reply written as JSON text),
// against the store's tree query alone and against the query with the tree
// written as JSON. The difference between the first and the last is the
// request frame itself; between the last and the second, writing the tree.
// Then `deleteHost` on the same inventory, one host per iteration.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "qor/dispatch/api_entry.hpp"
#include "qor/engine/core.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/runtime/runtime.hpp"  // BlockingPool
#include "qor/store/store.hpp"

namespace {

using namespace qor;
using bench::must;

// An engine on its own data folder with a password vault, unlocked, whose
// store holds the inventory.
struct Engine {
  bench::Folder folder{"qor-api-bench"};
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(2);
  Core core;
  std::shared_ptr<Store> store;

  Engine() : core(must(Core::start(config()), "start")) {
    // The allocator keeps its default settings, as in the program: a reply
    // of several megabytes is mapped and unmapped on every round there too,
    // and its page faults are part of what a request costs.
    const SecretBuffer password("correct horse battery");
    must(core.vault_initialize(&password), "create the vault");
    store = must(core.store(), "store");
    const char* per_group = std::getenv("QOR_BENCH_HOSTS_PER_GROUP");
    bench::fill_inventory(*store, per_group ? std::atoi(per_group) : 100);
  }

  CoreConfig config() { return bench::engine_config(folder.path(), pool); }

  static Engine& get() {
    static Engine engine;
    return engine;
  }
};

// The request runs as a coroutine on an executor run by the benchmark's own
// thread, so that all three measure work on one thread (with one allocator
// arena) and differ only in what they do.
void BM_ListTreeRequest(benchmark::State& state) {
  Engine& engine = Engine::get();
  asio::io_context context;
  const std::string text = R"({"user":"local","command":{"cmd":"listTree"}})";
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    auto request = json::parse_request(text);
    if (!request) std::abort();
    auto reply = asio::co_spawn(context, run_api_request(engine.core, *request), asio::use_future);
    context.run();
    context.restart();
    ApiOutcome outcome = reply.get();
    if (outcome.form != ApiOutcome::Form::Reply) {
      std::fprintf(stderr, "listTree: %s\n", outcome.json.c_str());
      std::abort();
    }
    reply_bytes = outcome.json.size();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["replyBytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_ListTreeRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTree(benchmark::State& state) {
  Store& store = *Engine::get().store;
  std::size_t hosts = 0;
  for (auto _ : state) {
    Tree tree = must(load_tree(store), "load_tree");
    hosts = tree.hosts.size();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["hosts"] = static_cast<double>(hosts);
}
BENCHMARK(BM_LoadTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTreeAsJson(benchmark::State& state) {
  Store& store = *Engine::get().store;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::to_json(must(load_tree(store), "load_tree"));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["jsonBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadTreeAsJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration deletes another host, as the interface asks for it.
void BM_DeleteHostRequest(benchmark::State& state) {
  Engine& engine = Engine::get();
  asio::io_context context;
  const std::vector<Host> hosts = must(load_tree(*engine.store), "load_tree").hosts;
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == hosts.size()) std::abort();
    const std::string text =
        R"({"user":"local","command":{"cmd":"deleteHost","id":")" + hosts[next++].id.to_string() + R"("}})";
    auto request = json::parse_request(text);
    if (!request) std::abort();
    auto reply = asio::co_spawn(context, run_api_request(engine.core, *request), asio::use_future);
    context.run();
    context.restart();
    ApiOutcome outcome = reply.get();
    if (outcome.form != ApiOutcome::Form::Reply || outcome.json.find("error") != std::string::npos) {
      std::fprintf(stderr, "deleteHost: %s\n", outcome.json.c_str());
      std::abort();
    }
  }
}
BENCHMARK(BM_DeleteHostRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
