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

  std::optional<test::TempDir> dir_;
  std::shared_ptr<Store> store_;
  Host host_;
  MonitorPlanCache cache_;
};

TEST_F(PlanCacheTest, KeepsThePlanUntilSomethingIsWritten) {
  const std::vector<Uuid> wanted{host_.id};
  auto first = cache_.plan(store_, nullptr, nullptr, wanted);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->targets.size(), 1U);
  auto again = cache_.plan(store_, nullptr, nullptr, wanted);
  ASSERT_TRUE(again);
  EXPECT_EQ(cache_.builds(), 1U);
  EXPECT_TRUE(again->context.host_keys) << "a kept plan still connects";

  HostInput renamed;
  renamed.name = "web-renamed";
  renamed.address = host_.address;
  renamed.port = host_.port;
  renamed.overrides = host_.overrides;
  ASSERT_TRUE(update_host(*store_, host_.id, renamed));
  auto after_write = cache_.plan(store_, nullptr, nullptr, wanted);
  ASSERT_TRUE(after_write);
  EXPECT_EQ(cache_.builds(), 2U);
  ASSERT_EQ(after_write->targets.size(), 1U);
  EXPECT_EQ(after_write->targets[0].name, "web-renamed");
}

TEST_F(PlanCacheTest, AnotherWantedListOrStoreBuildsAgain) {
  auto first = cache_.plan(store_, nullptr, nullptr, {host_.id});
  ASSERT_TRUE(first);
  auto none = cache_.plan(store_, nullptr, nullptr, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->targets.empty());
  EXPECT_EQ(cache_.builds(), 2U);

  // A store opened later starts its count afresh: its plan is its own.
  auto other = open("b");
  ASSERT_TRUE(other);
  auto elsewhere = cache_.plan(other, nullptr, nullptr, {host_.id});
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->targets.empty());
}

// The plans handed out hold the store while monitors use them; the kept
// copy must not, or a locked vault's store would stay open behind it.
TEST_F(PlanCacheTest, TheKeptPlanDoesNotHoldTheStore) {
  {
    auto plan = cache_.plan(store_, nullptr, nullptr, {host_.id});
    ASSERT_TRUE(plan);
    EXPECT_GT(store_.use_count(), 1);
  }
  EXPECT_EQ(store_.use_count(), 1);
}

}  // namespace
}  // namespace qor
