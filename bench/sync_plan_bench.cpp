// Planning the largest tree a scan lets through: 500,000 entries a side
// (folders of 100 files), against a full snapshot, with 1% of the files
// changed on the source and 1% gone from it. The figure is the planner's
// time; the counters say how many actions it made and the heap the three
// inputs take, measured around building them.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <string>

#include "qor/sync/ignore_rules.hpp"
#include "qor/sync/sync_planner.hpp"

namespace {

using namespace qor;

constexpr int kEntries = 500'000;
constexpr int kPerFolder = 100;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

struct Trees {
  ScanMap source, dest;
  SnapshotMap snapshot;
};

Trees build() {
  Trees t;
  const int folders = kEntries / (kPerFolder + 1);
  for (int f = 0; f < folders; ++f) {
    const std::string folder = "project/dir" + std::to_string(f);
    t.source.emplace(folder, ScanEntry{0, 0, true});
    t.dest.emplace(folder, ScanEntry{0, 0, true});
    t.snapshot.emplace(folder, SyncSnapshotEntry{folder, true, 0, 0, 0, 0});
    for (int i = 0; i < kPerFolder; ++i) {
      const std::string path = folder + "/file" + std::to_string(i) + ".txt";
      const auto size = static_cast<std::uint64_t>(1000 + i);
      const std::int64_t mtime = 1'700'000'000 + i;
      t.snapshot.emplace(path, SyncSnapshotEntry{path, false, size, mtime, size, mtime});
      t.dest.emplace(path, ScanEntry{size, mtime, false});
      if (i == 7) continue;  // gone from the source
      t.source.emplace(path, ScanEntry{i == 3 ? size + 1 : size, i == 3 ? mtime + 60 : mtime, false});
    }
  }
  return t;
}

void PlanHalfAMillionEntries(benchmark::State& state) {
  const std::size_t before = heap_in_use();
  const Trees trees = build();
  const std::size_t inputs = heap_in_use() - before;
  auto rules = compile_ignore_rules({"*.tmp", "node_modules/", "build/**"});
  std::size_t actions = 0;
  std::size_t plan_bytes = 0;
  for (auto _ : state) {
    const std::size_t start = heap_in_use();
    SyncPlan plan = sync_plan(trees.source, trees.dest, trees.snapshot, DeletePolicy::Trash, *rules);
    plan_bytes = heap_in_use() - start;
    actions = plan.actions.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["entries"] = static_cast<double>(trees.source.size());
  state.counters["actions"] = static_cast<double>(actions);
  state.counters["inputs_MiB"] = static_cast<double>(inputs) / (1 << 20);
  state.counters["plan_MiB"] = static_cast<double>(plan_bytes) / (1 << 20);
}
BENCHMARK(PlanHalfAMillionEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
