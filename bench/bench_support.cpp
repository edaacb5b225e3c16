#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <vector>

#include <stdlib.h>

#include <string>

#include "qor/inventory/tree_rows.hpp"

namespace qor::bench {

namespace {

// Never destroyed itself: run_benchmarks empties it before main returns.
std::vector<std::shared_ptr<void>>& kept_set_ups() {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  return *kept;
}

}  // namespace

void detail::keep_until_benchmarks_end(std::shared_ptr<void> made) { kept_set_ups().push_back(std::move(made)); }

int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  auto& kept = kept_set_ups();
  while (!kept.empty()) kept.pop_back();
  benchmark::Shutdown();
  return 0;
}

std::array<std::byte, kDataKeyBytes> bench_key() {
  std::array<std::byte, kDataKeyBytes> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(0x5c ^ i);
  return key;
}

Folder::Folder(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

Folder::~Folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void fill_inventory(Store& store, int hosts_per_group) {
  constexpr int kTopGroups = 10;
  constexpr int kSubGroups = 10;
  const int kHostsPerGroup = hosts_per_group;
  for (int t = 0; t < kTopGroups; ++t) {
    const std::string top_name = "site" + std::to_string(t);
    const Uuid top =
        must(create_group(store, GroupInput{std::nullopt, top_name, {}, std::nullopt, std::nullopt}), "group").id;
    for (int s = 0; s < kSubGroups; ++s) {
      const std::string sub_name = top_name + "-rack" + std::to_string(s);
      const Uuid sub = must(create_group(store, GroupInput{top, sub_name, {}, std::nullopt, std::nullopt}), "group").id;
      for (int h = 0; h < kHostsPerGroup; ++h) {
        HostInput input;
        input.group_id = sub;
        input.name = sub_name + "-h" + std::to_string(h);
        input.address = input.name + ".lan";
        input.port = 22;
        input.tags = {"bench"};
        if (h % 4 == 0) input.overrides.username = "deploy";
        must(create_host(store, input), "host");
      }
    }
  }
}

asio::awaitable<std::size_t> read_direct_tcpip(SshConnection handle, std::uint16_t port) {
  auto channel = co_await handle.open_direct_tcpip("127.0.0.1", port, "127.0.0.1", 0);
  if (!channel) co_return 0;
  std::vector<std::byte> buffer(256 * 1024);
  std::size_t total = 0;
  for (;;) {
    auto n = co_await channel->read_some(buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  co_return total;
}

CoreConfig engine_config(const std::filesystem::path& data_dir, std::shared_ptr<BlockingPool> pool) {
  CoreConfig c;
  c.data_dir = data_dir;
  c.blocking_pool = std::move(pool);
  c.keystore = Keystore{};
  return c;
}

}  // namespace qor::bench
