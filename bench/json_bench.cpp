// The record layer against a plain JSON library on the same text: reading
// and writing a tree of 10,000 hosts whose records mix the field kinds of
// the inventory (ids, texts, optional numbers, an enumeration, a list of
// tags, nested objects).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/json/record_impl.hpp"

namespace {

using namespace qor;

enum class HostOs { Linux, Windows, Macos, Unknown };
constexpr auto json_enum_names(HostOs) {
  return std::array<std::string_view, 4>{"linux", "windows", "macos", "unknown"};
}

struct Overrides {
  std::optional<std::string> username;
  std::optional<Uuid> credential_id;
  std::optional<Uuid> jump_host_id;
  std::optional<Uuid> profile_id;
  static constexpr auto json_fields() {
    return json::record("InheritableSettings", json::field("username", &Overrides::username),
                        json::field("credentialId", &Overrides::credential_id),
                        json::field("jumpHostId", &Overrides::jump_host_id),
                        json::field("profileId", &Overrides::profile_id));
  }
};

struct Link {
  std::string label;
  std::string url;
  static constexpr auto json_fields() {
    return json::record("ServiceLink", json::field("label", &Link::label), json::field("url", &Link::url));
  }
};

struct BenchHost {
  Uuid id;
  std::optional<Uuid> group_id;
  std::string name;
  std::string address;
  std::uint16_t port = 22;
  std::optional<std::int64_t> last_connected_at;
  HostOs os = HostOs::Unknown;
  std::vector<std::string> tags;
  Overrides overrides;
  std::optional<std::string> notes;
  std::int64_t sort_order = 0;
  bool favorite = false;
  std::vector<Link> links;
  static constexpr auto json_fields() {
    return json::record(
        "Host", json::field("id", &BenchHost::id), json::field("groupId", &BenchHost::group_id),
        json::field("name", &BenchHost::name), json::field("address", &BenchHost::address),
        json::field("port", &BenchHost::port, json::defaulted),
        json::field("lastConnectedAt", &BenchHost::last_connected_at), json::field("os", &BenchHost::os),
        json::field("tags", &BenchHost::tags, json::defaulted), json::field("overrides", &BenchHost::overrides),
        json::field("notes", &BenchHost::notes), json::field("sortOrder", &BenchHost::sort_order),
        json::field("favorite", &BenchHost::favorite, json::defaulted),
        json::field("links", &BenchHost::links, json::defaulted));
  }
};

struct Tree {
  std::vector<BenchHost> hosts;
  static constexpr auto json_fields() { return json::record("Tree", json::field("hosts", &Tree::hosts)); }
};

Tree make_tree(std::size_t count) {
  Tree tree;
  tree.hosts.reserve(count);
  std::vector<Uuid> groups;
  for (int i = 0; i < 40; ++i) groups.push_back(Uuid::v4());
  for (std::size_t i = 0; i < count; ++i) {
    BenchHost host;
    host.id = Uuid::v4();
    if (i % 5 != 0) host.group_id = groups[i % groups.size()];
    host.name = "web-" + std::to_string(i) + ".prod.example.com";
    host.address = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                   std::to_string(i % 256);
    host.port = i % 7 == 0 ? 2222 : 22;
    if (i % 3 == 0) host.last_connected_at = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000;
    host.os = static_cast<HostOs>(i % 4);
    host.tags = {"prod", i % 2 == 0 ? "eu-west" : "us-east"};
    if (i % 4 == 0) host.overrides.username = "deploy";
    if (i % 6 == 0) host.overrides.credential_id = groups[(i + 1) % groups.size()];
    if (i % 10 == 0) host.notes = "Rebooted after the kernel update; \"watch\" the disk.\nSecond line.";
    host.sort_order = static_cast<std::int64_t>(i);
    host.favorite = i % 9 == 0;
    if (i % 8 == 0) host.links.push_back(Link{"Grafana", "https://grafana.example.com/d/" + std::to_string(i)});
    tree.hosts.push_back(std::move(host));
  }
  return tree;
}

const std::string& tree_text() {
  static const std::string text = json::to_json(make_tree(10'000));
  return text;
}

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(tree_text().size()));
}

// Reading: the plain library's parse against the record layer's routes.
void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(tree_text());
    benchmark::DoNotOptimize(value);
  }
  count_bytes(state);
}

void BM_RecordReadText(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = json::from_text<Tree>(tree_text());
    if (!tree) state.SkipWithError(tree.error().text().c_str());
    benchmark::DoNotOptimize(tree);
  }
  count_bytes(state);
}

void BM_RecordReadDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse_document(tree_text());
    auto tree = json::from_document<Tree>(*value);
    if (!tree) state.SkipWithError(tree.error().text().c_str());
    benchmark::DoNotOptimize(tree);
  }
  count_bytes(state);
}

void BM_RecordReadRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse_request(tree_text());
    auto tree = json::from_request<Tree>(*value);
    if (!tree) state.SkipWithError(tree.error().text().c_str());
    benchmark::DoNotOptimize(tree);
  }
  count_bytes(state);
}

void BM_ValueParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse_document(tree_text());
    benchmark::DoNotOptimize(value);
  }
  count_bytes(state);
}

// Writing: the plain library's dump of its parsed value against the record
// writer on the records.
void BM_NlohmannDump(benchmark::State& state) {
  const auto value = nlohmann::json::parse(tree_text());
  for (auto _ : state) {
    auto text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  count_bytes(state);
}

void BM_RecordWrite(benchmark::State& state) {
  const Tree tree = *json::from_text<Tree>(tree_text());
  for (auto _ : state) {
    auto text = json::to_json(tree);
    benchmark::DoNotOptimize(text);
  }
  count_bytes(state);
}

void BM_RecordWriteIndented(benchmark::State& state) {
  const Tree tree = *json::from_text<Tree>(tree_text());
  for (auto _ : state) {
    auto text = json::to_json(tree, json::Layout::Indented);
    benchmark::DoNotOptimize(text);
  }
  count_bytes(state);
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordReadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordReadDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordReadRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWriteIndented)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
