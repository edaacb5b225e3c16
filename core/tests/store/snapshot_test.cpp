// The store's snapshot: one state of the file for a long reader, on a
// connection of its own, while the store keeps answering and writing.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qor/store/store.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

class SnapshotTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = open_store(key_);
    ASSERT_NE(store_, nullptr);
  }

  std::shared_ptr<Store> store_;
};

std::optional<std::string> setting(Store& store, std::string_view key) {
  auto text = store.get_setting_text(key);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
  return text ? *text : std::nullopt;
}

// Writes that land while a snapshot is read stay out of it and show in the
// next snapshot.
TEST_F(SnapshotTest, ReadsOneStateWhileTheStoreKeepsWriting) {
  ASSERT_TRUE(store_->put_setting_text("probe", "1"));
  auto read = store_->with_snapshot([&](Store& snapshot) -> Store::Result<std::string> {
    const auto first = setting(snapshot, "probe");
    // The store's own lock is free while the snapshot reads.
    EXPECT_TRUE(store_->put_setting_text("probe", "2"));
    EXPECT_TRUE(store_->put_setting_text("other", "3"));
    const auto second = setting(snapshot, "probe");
    EXPECT_EQ(setting(snapshot, "other"), std::nullopt) << "a row written after the snapshot began";
    return first.value_or("none") + "," + second.value_or("none");
  });
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, "1,1");
  EXPECT_EQ(setting(*store_, "probe"), "2");

  auto next = store_->with_snapshot([&](Store& snapshot) -> Store::Result<std::optional<std::string>> {
    return setting(snapshot, "probe");
  });
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, "2");
}

// A reader cannot change the file: a write through the snapshot fails and
// nothing of it lands.
TEST_F(SnapshotTest, WritesThroughTheSnapshotAreRefused) {
  auto written = store_->with_snapshot([](Store& snapshot) { return snapshot.put_setting_text("probe", "1"); });
  EXPECT_FALSE(written.has_value());
  EXPECT_EQ(setting(*store_, "probe"), std::nullopt);
}

}  // namespace
}  // namespace qor::store_test
