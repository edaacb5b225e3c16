// The whole-tree resolution of effective settings and the walk of one host
// (saved or not) through a group reader give exactly what the one-host walk
// through the store gives, failures included.
#include <memory>
#include <random>
#include <unordered_map>

#include "inventory_fixture.hpp"
#include "qor/inventory/effective.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor::inventory_test {
namespace {

class EffectiveTest : public InventoryTest {
 protected:
  tl::expected<EffectiveHost, CoreError> walked(const Host& host) {
    return resolve_effective_host(host, [&](const Uuid& id) { return get_group(*store_, id); });
  }
};

// Reads the groups of a tree held in memory.
GroupReader tree_reader(const Tree& tree) {
  auto by_id = std::make_shared<std::unordered_map<Uuid, Group>>();
  for (const Group& group : tree.groups) by_id->emplace(group.id, group);
  return [by_id](const Uuid& id) -> tl::expected<Group, CoreError> {
    if (auto found = by_id->find(id); found != by_id->end()) return found->second;
    return tl::unexpected(CoreError::not_found("group " + id.to_string()));
  };
}

TEST_F(EffectiveTest, TheWholeTreeResolvesLikeEachHostAlone) {
  std::mt19937 random(7);
  auto maybe = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  const std::vector<Uuid> credentials{Uuid::v4(), Uuid::v4(), Uuid::v4()};
  std::vector<Uuid> groups;
  std::vector<Uuid> hosts;
  for (int i = 0; i < 40; ++i) {
    std::optional<Uuid> parent;
    if (!groups.empty() && maybe(80)) parent = groups[random() % groups.size()];
    InheritableSettings d;
    if (maybe(30)) d.username = "g" + std::to_string(i);
    if (maybe(30)) d.credential_id = credentials[random() % credentials.size()];
    if (maybe(20)) d.profile_id = Uuid::v4();
    if (!hosts.empty() && maybe(20)) d.jump_host_id = hosts[random() % hosts.size()];
    groups.push_back(group("g" + std::to_string(i), parent, d).id);
    for (int h = 0; h < 3; ++h) {
      InheritableSettings o;
      if (maybe(20)) o.username = "h";
      if (maybe(10)) o.credential_id = credentials[0];
      hosts.push_back(host("h" + std::to_string(i) + "-" + std::to_string(h), groups.back(), o).id);
    }
  }
  host("top");
  const Tree tree = ok(load_tree(*store_));
  auto all = resolve_effective_hosts(tree);
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  ASSERT_EQ(all->size(), tree.hosts.size());
  int inherited = 0;
  for (const EffectiveHost& view : *all) {
    EXPECT_EQ(view, ok(effective_host(*store_, view.host.id)));
    EXPECT_EQ(view, ok(walked(view.host)));
    if (view.username_from || view.credential_from) ++inherited;
  }
  EXPECT_GT(inherited, 20);  // the tree really exercises inheritance
}

TEST_F(EffectiveTest, BrokenChainsFailAsTheOneHostWalkDoes) {
  Group a = group("a");
  Group b = group("b", a.id);
  host("fine");
  Host looped = host("looped", b.id);
  exec("UPDATE groups SET parent_id='" + b.id.to_string() + "' WHERE id='" + a.id.to_string() + "'");
  EXPECT_EQ(outcome(resolve_effective_hosts(ok(load_tree(*store_)))), outcome(effective_host(*store_, looped.id)));
  EXPECT_EQ(outcome(resolve_effective_hosts(ok(load_tree(*store_)))), "Internal: group cycle detected");

  const std::string missing = Uuid::v4().to_string();
  exec("UPDATE groups SET parent_id='" + missing + "' WHERE id='" + a.id.to_string() + "'");
  EXPECT_EQ(outcome(resolve_effective_hosts(ok(load_tree(*store_)))), "NotFound: group " + missing);
  EXPECT_EQ(outcome(effective_host(*store_, looped.id)), "NotFound: group " + missing);
  EXPECT_EQ(outcome(walked(looped)), "NotFound: group " + missing);
}

TEST(EffectiveChains, AChainOfTheLimitResolvesAndOneMoreFails) {
  Tree tree;
  std::optional<Uuid> parent;
  for (std::size_t i = 0; i < kMaxGroupChain; ++i) {
    Group g;
    g.id = Uuid::v4();
    g.parent_id = parent;
    if (i == 0) g.defaults.username = "root-most";
    tree.groups.push_back(g);
    parent = g.id;
  }
  Host h;
  h.id = Uuid::v4();
  h.group_id = parent;
  tree.hosts.push_back(h);
  auto resolved = resolve_effective_hosts(tree);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ((*resolved)[0].username, "root-most");
  EXPECT_EQ((*resolved)[0].username_from, tree.groups.front().id);
  auto alone = resolve_effective_host(h, tree_reader(tree));
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(*alone, (*resolved)[0]);

  Group extra;
  extra.id = Uuid::v4();
  tree.groups.front().parent_id = extra.id;
  tree.groups.push_back(extra);
  EXPECT_EQ(outcome(resolve_effective_hosts(tree)), "Internal: group cycle detected");
  EXPECT_EQ(outcome(resolve_effective_host(h, tree_reader(tree))), "Internal: group cycle detected");
}

}  // namespace
}  // namespace qor::inventory_test
