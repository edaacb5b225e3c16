// The inventory tree on a real SQLCipher store: 10,000 hosts in 1,000
// groups three levels deep, with settings set at every level. Listing the
// tree is two queries whatever its size, and the effective settings of
// every host are resolved from the loaded tree without a query per host.
// The one-host resolution, which reads each group of a host's chain, runs
// beside it for comparison.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "qor/inventory/effective.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/store.hpp"

namespace {

using namespace qor;

constexpr int kRoots = 10;
constexpr int kChildren = 9;        // per root
constexpr int kGrandchildren = 10;  // per child: 10 + 90 + 900 = 1,000 groups
constexpr int kHostsPerGroup = 10;  // in the 1,000 groups: 10,000 hosts

template <class T>
T must(tl::expected<T, CoreError> result) {
  return bench::must(std::move(result), "inventory set-up");
}

struct Inventory {
  bench::Folder dir{"qor-inventory-bench"};
  std::shared_ptr<Store> store;
  std::vector<Uuid> host_ids;

  Inventory() {
    store = must(Store::open(dir.path() / "qorvane.db", bench::bench_key(), dir.path() / "backups"));
    fill();
  }
  ~Inventory() { store.reset(); }

  Uuid add_group(const std::string& name, std::optional<Uuid> parent, InheritableSettings defaults) {
    return must(create_group(*store, GroupInput{parent, name, std::move(defaults), std::nullopt, std::nullopt})).id;
  }

  void add_hosts(const Uuid& group, const std::string& prefix) {
    for (int i = 0; i < kHostsPerGroup; ++i) {
      HostInput input;
      input.group_id = group;
      input.name = prefix + "-h" + std::to_string(i);
      input.address = input.name + ".lan";
      input.port = 22;
      input.tags = {"bench", i % 2 == 0 ? "even" : "odd"};
      if (i % 4 == 0) input.overrides.username = "own";
      host_ids.push_back(must(create_host(*store, input)).id);
    }
  }

  void fill() {
    const Uuid bastion = must(create_host(*store,
                                          [] {
                                            HostInput input;
                                            input.name = "bastion";
                                            input.address = "bastion.lan";
                                            input.port = 22;
                                            return input;
                                          }()))
                             .id;
    for (int r = 0; r < kRoots; ++r) {
      const std::string root_name = "r" + std::to_string(r);
      const Uuid root = add_group(root_name, std::nullopt, InheritableSettings{"admin", Uuid::v4(), {}, Uuid::v4()});
      add_hosts(root, root_name);
      for (int c = 0; c < kChildren; ++c) {
        const std::string child_name = root_name + "c" + std::to_string(c);
        InheritableSettings child_defaults;
        if (c % 3 == 0) child_defaults.jump_host_id = bastion;
        const Uuid child = add_group(child_name, root, child_defaults);
        add_hosts(child, child_name);
        for (int g = 0; g < kGrandchildren; ++g) {
          const std::string leaf_name = child_name + "g" + std::to_string(g);
          InheritableSettings leaf_defaults;
          if (g % 2 == 0) leaf_defaults.username = "deploy";
          add_hosts(add_group(leaf_name, child, leaf_defaults), leaf_name);
        }
      }
    }
  }
};

Inventory& inventory() {
  static Inventory shared;
  return shared;
}

void BM_ListTree(benchmark::State& state) {
  Store& store = *inventory().store;
  for (auto _ : state) {
    Tree tree = must(load_tree(store));
    benchmark::DoNotOptimize(tree);
  }
  state.counters["hosts"] = static_cast<double>(inventory().host_ids.size() + 1);
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond);

void BM_ListTreeAsJson(benchmark::State& state) {
  Store& store = *inventory().store;
  for (auto _ : state) {
    std::string reply = json::to_json(must(load_tree(store)));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ListTreeAsJson)->Unit(benchmark::kMillisecond);

// Loading the tree and resolving the settings of all its hosts: two
// queries in all.
void BM_ListTreeAndResolveEveryHost(benchmark::State& state) {
  Store& store = *inventory().store;
  for (auto _ : state) {
    auto resolved = must(resolve_effective_hosts(must(load_tree(store))));
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ListTreeAndResolveEveryHost)->Unit(benchmark::kMillisecond);

void BM_ResolveEveryHostInMemory(benchmark::State& state) {
  const Tree tree = must(load_tree(*inventory().store));
  for (auto _ : state) {
    auto resolved = must(resolve_effective_hosts(tree));
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ResolveEveryHostInMemory)->Unit(benchmark::kMillisecond);

// For comparison: each host on its own, one query per host and per group of
// its chain (getEffectiveHost's path).
void BM_ResolveEveryHostOneByOne(benchmark::State& state) {
  Store& store = *inventory().store;
  for (auto _ : state) {
    for (const Uuid& id : inventory().host_ids) {
      auto view = must(effective_host(store, id));
      benchmark::DoNotOptimize(view);
    }
  }
}
BENCHMARK(BM_ResolveEveryHostOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
