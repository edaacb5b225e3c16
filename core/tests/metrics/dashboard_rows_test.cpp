// The stored dashboards and certificate results on a real SQLCipher store:
// changes land whole, and a row whose text does not read lists as empty but
// is never written over.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "qor/health/health_rows.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/store/store.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

class StoredRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-rows");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    key_.fill(std::byte{7});
    auto store = Store::open(dir_->path() / "qorvane.db", DataKey(key_), dir_->path() / "backups");
    ASSERT_TRUE(store) << store.error().message();
    store_ = *store;
  }

  static Dashboard board(std::string name) {
    Dashboard d;
    d.id = Uuid::v4();
    d.name = std::move(name);
    return d;
  }

  std::optional<test::TempDir> dir_;
  std::array<std::byte, kDataKeyBytes> key_{};
  std::shared_ptr<Store> store_;
};

TEST_F(StoredRows, DashboardsSaveInPlaceAndDelete) {
  Dashboard a = board("a");
  Dashboard b = board("b");
  ASSERT_TRUE(store_dashboard(*store_, a));
  ASSERT_TRUE(store_dashboard(*store_, b));
  a.name = "renamed";
  ASSERT_TRUE(store_dashboard(*store_, a));
  auto list = list_dashboards(*store_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2U);
  EXPECT_EQ((*list)[0].name, "renamed");  // kept its place
  EXPECT_EQ(remove_dashboard(*store_, Uuid::v4()).error().message(), "not found: dashboard");
  ASSERT_TRUE(remove_dashboard(*store_, a.id));
  EXPECT_EQ(list_dashboards(*store_)->size(), 1U);
}

TEST_F(StoredRows, SavesAtTheSameMomentAreAllKept) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] { EXPECT_TRUE(store_dashboard(*store_, board("b" + std::to_string(i)))); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(list_dashboards(*store_)->size(), 8U);
}

TEST_F(StoredRows, AnUnreadableRowIsKept) {
  const std::string damaged = R"([{"id":"not a uuid"}])";
  ASSERT_TRUE(store_->put_setting_text(settings_key::kDashboards, damaged));
  auto list = list_dashboards(*store_);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(store_dashboard(*store_, board("new")));
  EXPECT_FALSE(remove_dashboard(*store_, Uuid::v4()));
  EXPECT_EQ(store_->get_setting_text(settings_key::kDashboards).value(), damaged);

  ASSERT_TRUE(store_->put_setting_text(settings_key::kHealthCertificates, R"({"not-a-uuid":[]})"));
  auto saved = load_saved_certificates(*store_);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->empty());
  std::map<Uuid, std::vector<CertificateStatus>> lists;
  lists[Uuid::v4()].push_back(CertificateStatus::failed("site", "https://x", "timed out", 5));
  EXPECT_FALSE(save_certificates(*store_, lists));
  EXPECT_EQ(store_->get_setting_text(settings_key::kHealthCertificates).value(), R"({"not-a-uuid":[]})");
}

TEST_F(StoredRows, CertificateResultsRoundTrip) {
  std::map<Uuid, std::vector<CertificateStatus>> lists;
  const Uuid host = Uuid::v4();
  CertificateStatus read;
  read.label = "site";
  read.url = "https://example.com";
  read.checked_at_ms = 1000;
  read.not_after_ms = 86'401'000;
  read.days_left = 1;
  read.subject = "example.com";
  read.trusted = true;
  lists[host] = {read, CertificateStatus::failed("other", "https://other", "timed out", 7)};
  ASSERT_TRUE(save_certificates(*store_, lists));
  auto saved = load_saved_certificates(*store_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, lists);
  // A stored status without `trusted` makes the whole map read as empty.
  ASSERT_TRUE(store_->put_setting_text(settings_key::kHealthCertificates,
                                       "{\"" + host.to_string() + R"(":[{"label":"a","url":"b","checkedAtMs":1}]})"));
  EXPECT_TRUE(load_saved_certificates(*store_)->empty());
}

}  // namespace
}  // namespace qor
