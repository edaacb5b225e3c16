// The kept monitor plan on a real SQLCipher store: passes with nothing
// written in between reuse it, and any write, another wanted list or
// another store builds it again.

#include <gtest/gtest.h>

#include <array>

#include "qor/inventory/tree_rows.hpp"
#include "qor/metrics/monitor_plan.hpp"
#include "qor/store/store.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

class PlanCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-plan");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    store_ = open("a");
    HostInput input;
    input.name = "web";
    input.address = "127.0.0.1";
    input.port = 22;
    input.overrides.username = "root";
    auto host = create_host(*store_, input);
    ASSERT_TRUE(host) << host.error().message();
    host_ = *host;
  }

  std::shared_ptr<Store> open(const std::string& name) {
    std::array<std::byte, kDataKeyBytes> key{};
    key.fill(std::byte{7});
    auto store = Store::open(dir_->path() / (name + ".db"), DataKey(key), dir_->path() / "backups");
    EXPECT_TRUE(store) << store.error().message();
    return store ? *store : nullptr;
  }

  // The plan's context is made anew by every build: the same verifier
  // object means the plan was kept.
  static const void* built_by(const MonitorPlan& plan) { return plan.context.host_keys.get(); }

  std::optional<test::TempDir> dir_;
  std::shared_ptr<Store> store_;
  Host host_;
  MonitorPlanCache cache_;
};

TEST_F(PlanCacheTest, KeepsThePlanUntilSomethingIsWritten) {
  const std::vector<Uuid> wanted{host_.id};
  auto first = cache_.plan(store_, nullptr, wanted);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->targets.size(), 1U);
  auto again = cache_.plan(store_, nullptr, wanted);
  ASSERT_TRUE(again);
  EXPECT_EQ(built_by(*again), built_by(*first));

  HostInput renamed;
  renamed.name = "web-renamed";
  renamed.address = host_.address;
  renamed.port = host_.port;
  renamed.overrides = host_.overrides;
  ASSERT_TRUE(update_host(*store_, host_.id, renamed));
  auto after_write = cache_.plan(store_, nullptr, wanted);
  ASSERT_TRUE(after_write);
  EXPECT_NE(built_by(*after_write), built_by(*first));
  ASSERT_EQ(after_write->targets.size(), 1U);
  EXPECT_EQ(after_write->targets[0].name, "web-renamed");
}

TEST_F(PlanCacheTest, AnotherWantedListOrStoreBuildsAgain) {
  auto first = cache_.plan(store_, nullptr, {host_.id});
  ASSERT_TRUE(first);
  auto none = cache_.plan(store_, nullptr, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->targets.empty());
  EXPECT_NE(built_by(*none), built_by(*first));

  // A store opened later starts its count afresh: its plan is its own.
  auto other = open("b");
  ASSERT_TRUE(other);
  auto elsewhere = cache_.plan(other, nullptr, {host_.id});
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->targets.empty());
}

}  // namespace
}  // namespace qor
