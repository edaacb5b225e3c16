#include <string>

#include "qor/activity/activity_rows.hpp"
#include "store_fixture.hpp"
#include "support/full_disk.hpp"

namespace qor::store_test {
namespace {

using FullDiskTest = StoreTest;
using test::FullDiskRun;

#define EXPECT_RUN_PASSES(run)                                                    \
  do {                                                                            \
    const FullDiskRun outcome = (run);                                            \
    if (outcome == FullDiskRun::NoNamespaces) GTEST_SKIP() << "no mount namespace here"; \
    EXPECT_EQ(outcome, FullDiskRun::Passed);                                      \
  } while (false)

// A real full disk (skipped where namespaces are not allowed). A write that
// finds no room fails with SQLite's own words, the entries already stored
// stay, and the store works again once there is room.
TEST_F(FullDiskTest, WriteFailsAndWhatWasStoredStays) {
  EXPECT_RUN_PASSES(test::run_on_small_disk(dir_, "4m", [&]() -> std::string {
    auto store = Store::open(db_path(), key_, backup_dir());
    if (!store) return store.error().message();
    for (int i = 0; i < 20; ++i) {
      if (!insert_activity(**store, ActivityRow{.at = i, .summary = "kept"})) return "insert before full";
    }
    test::fill_disk(dir_);
    Store::Status refused;
    for (int i = 0; i < 50 && refused; ++i) {
      auto entry = insert_activity(**store, ActivityRow{.at = 100 + i, .summary = std::string(8000, 'x')});
      if (!entry) refused = tl::unexpected(entry.error());
    }
    if (refused) return "a write on a full disk succeeded";
    if (refused.error().kind() != CoreError::Kind::Db) return "not a database error";
    if (refused.error().message() != "database or disk is full") return refused.error().message();

    std::filesystem::remove(dir_ / "filler");
    auto page = query_activity(**store, ActivityQuery{.limit = 1000});
    if (!page) return page.error().message();
    std::size_t kept = 0;
    for (const auto& entry : page->entries) kept += entry.summary == "kept";
    if (kept != 20) return "stored entries were lost";
    if (!insert_activity(**store, ActivityRow{.at = 200, .summary = "after"})) return "insert after room";
    store->reset();
    auto reopened = Store::open(db_path(), key_, backup_dir());
    if (!reopened) return reopened.error().message();
    return {};
  }));
}

// Many writes in one transaction on a disk that fills up part-way: SQLite
// may end the transaction itself on the refused write. The commit then
// says why ("database or disk is full"), not that no transaction is open,
// and nothing of the transaction is stored, not even the writes after the
// refused one.
TEST_F(FullDiskTest, TransactionEndedByAFullDiskCommitsNothingAndSaysWhy) {
  EXPECT_RUN_PASSES(test::run_on_small_disk(dir_, "4m", [&]() -> std::string {
    auto store = Store::open(db_path(), key_, backup_dir());
    if (!store) return store.error().message();
    test::fill_disk(dir_);
    auto committed = (*store)->with_connection([](sql::Connection& db) -> Store::Status {
      auto transaction = sql::Transaction::begin(db);
      if (!transaction) return tl::unexpected(transaction.error());
      bool refused = false;
      // More than the page cache holds, so that pages go to the disk
      // before the commit; refused writes are passed over, as a batch
      // passes over one refused row.
      for (int i = 0; i < 1000; ++i) {
        auto entry = insert_activity(db, ActivityRow{.at = i, .summary = std::string(8000, 'x')});
        refused = refused || !entry;
      }
      if (!refused) return tl::unexpected(CoreError::internal("nothing was refused"));
      return transaction->commit();
    });
    if (committed) return "the transaction committed on a full disk";
    if (committed.error().message() != "database or disk is full") return committed.error().message();
    std::filesystem::remove(dir_ / "filler");
    auto page = query_activity(**store, ActivityQuery{.limit = 1000});
    if (!page) return page.error().message();
    if (!page->entries.empty()) return std::to_string(page->entries.size()) + " entries were stored";
    return {};
  }));
}

}  // namespace
}  // namespace qor::store_test
