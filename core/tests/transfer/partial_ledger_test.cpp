// The ledger of partial files against a real store, while the engine stops:
// a change that comes once the blocking pool refuses work, or whose write
// the stopping pool drops unstarted, still reaches the store.

#include "transfer/partial_ledger.hpp"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qor/runtime/runtime.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

RecordedPartial partial(std::string path) {
  RecordedPartial p;
  p.side = "local";
  p.path = std::move(path);
  p.target = p.path + ".done";
  p.source = "/remote/" + p.path;
  p.size = 10;
  return p;
}

class PartialLedgerStopping : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-ledger");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    key_.fill(std::byte{5});
    auto store = Store::open(dir_->path() / "qorvane.db", DataKey(key_), dir_->path() / "backups");
    ASSERT_TRUE(store) << store.error().message();
    store_ = *store;
    ledger_ = std::make_shared<PartialLedger>(pool_, [store = store_] { return store; });
  }

  // Path and whether it may be continued, of every row in the store.
  std::vector<std::pair<std::string, bool>> rows() {
    auto read = store_->with_connection([](sql::Connection& db) {
      return sql::query_all(db, "SELECT path,resumable FROM transfer_partials ORDER BY path",
                            [](const sql::Statement& row) -> sql::Result<std::pair<std::string, bool>> {
                              sql::RowReader r(row);
                              std::pair<std::string, bool> got{r.text(0), r.boolean(1)};
                              return r.finish(std::move(got));
                            });
    });
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : std::vector<std::pair<std::string, bool>>{};
  }

  std::optional<test::TempDir> dir_;
  std::array<std::byte, kDataKeyBytes> key_{};
  std::shared_ptr<Store> store_;
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(1);
  std::shared_ptr<PartialLedger> ledger_;
};

TEST_F(PartialLedgerStopping, ChangesReachTheStoreWhenThePoolDropsOrRefusesTheirWrite) {
  // The pool's one thread is busy until the stop has closed the pool, so the
  // write of the first note is still queued when the stop drops it.
  std::promise<void> started;
  std::promise<void> release;
  ASSERT_TRUE(pool_->post([&started, done = release.get_future()]() mutable {
    started.set_value();
    done.wait();
  }));
  started.get_future().wait();
  ledger_->note(partial("a.part"));
  std::thread stopper([pool = pool_] { pool->stop(); });
  while (pool_->post([] {})) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, bool>>{{"a.part", true}}));

  // From here on every change is written by the caller.
  ledger_->note(partial("b.part"));
  ledger_->note(partial("c.part"));
  ledger_->drop("local", "a.part");
  ledger_->spoil("local", "b.part");
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, bool>>{{"b.part", false}, {"c.part", true}}));
}

}  // namespace
}  // namespace qor
