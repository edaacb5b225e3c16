#include "transfer/partial_ledger.hpp"

#include "qor/runtime/runtime.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"

#include <chrono>
#include <thread>

namespace qor {
namespace {

// How long a background write gathers changes before it begins. A commit
// costs far more than a row (each writes and encrypts its pages anew), and a
// folder of small files changes rows faster than a commit ends: taken as
// they came, nearly every change went in a transaction of its own. Gathered
// this long, a burst takes a few commits a second, and a file that is begun
// and put in place within the pause costs none.
constexpr auto kGatherFor = std::chrono::milliseconds(10);

sql::Result<RecordedPartial> partial_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  RecordedPartial partial;
  partial.side = r.text(0);
  partial.path = r.text(1);
  partial.target = r.text(2);
  partial.source = r.text(3);
  partial.size = static_cast<std::uint64_t>(r.i64(4));
  partial.modified = r.opt_i64(5);
  partial.resumable = r.boolean(6);
  partial.unconfirmed = r.boolean(7);
  return r.finish(std::move(partial));
}

}  // namespace

PartialLedger::PartialLedger(std::shared_ptr<BlockingPool> pool, std::function<std::shared_ptr<Store>()> store)
    : pool_(std::move(pool)), store_(std::move(store)) {}

void PartialLedger::load_locked(Store& store) {
  auto rows = store.with_connection([](sql::Connection& db) {
    return sql::query_all(db, "SELECT side,path,target,source,size,modified,resumable,unconfirmed FROM transfer_partials",
                          partial_from_row);
  });
  if (!rows) return;
  std::lock_guard lock(mutex_);
  for (RecordedPartial& row : *rows) {
    Key key{row.side, row.path};
    stored_.insert(key);
    // A row this run has written already is a job's of this run, and so
    // is one whose removal is being written now.
    if (mine_.contains(key) || pending_.contains(key) || writing_.contains(key)) continue;
    left_[Key{row.side, row.target}].push_back(std::move(row));
  }
  // Only once the rows are in: a job that finds the ledger loaded looks
  // them up at once.
  loaded_ = true;
}

asio::awaitable<std::optional<RecordedPartial>> PartialLedger::take_left(std::string side, std::string target) {
  if (!loaded_.load()) {
    // Named, not a temporary of the co_await expression: g++ 12 can
    // destroy such temporaries twice.
    auto load = [self = shared_from_this()] {
      std::lock_guard held(self->load_mutex_);
      if (self->loaded_) return;
      if (auto store = self->store_ ? self->store_() : nullptr) self->load_locked(*store);
    };
    co_await run_blocking(*pool_, std::move(load));
  }
  std::lock_guard lock(mutex_);
  auto found = left_.find(Key{side, target});
  if (found == left_.end()) co_return std::nullopt;
  RecordedPartial taken = std::move(found->second.back());
  found->second.pop_back();
  if (found->second.empty()) left_.erase(found);
  co_return taken;
}

void PartialLedger::note(RecordedPartial partial) {
  Key key{partial.side, partial.path};
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    mine_[key] = partial;
    start = change(key, std::move(partial));
  }
  if (start) start_flush();
}

void PartialLedger::drop(const std::string& side, const std::string& path) {
  Key key{side, path};
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    mine_.erase(key);
    start = change(key, std::nullopt);
  }
  if (start) start_flush();
}

void PartialLedger::spoil(const std::string& side, const std::string& path) {
  Key key{side, path};
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    auto held = mine_.find(key);
    if (held == mine_.end() || !held->second.resumable) return;
    held->second.resumable = false;
    start = change(key, held->second);
  }
  if (start) start_flush();
}

bool PartialLedger::change(const Key& key, std::optional<RecordedPartial> row) {
  // A row never written that goes again costs nothing.
  if (!row && !stored_.contains(key) && !writing_.contains(key)) {
    pending_.erase(key);
    return false;
  }
  pending_[key] = std::move(row);
  return !std::exchange(flushing_, true);
}

void PartialLedger::start_flush() {
  // A copy that ends while the engine stops still has its record written:
  // left pending, a file this run began would be unknown to the next start,
  // and one it finished or removed would still be listed.
  pool_->post_or_run_here([self = shared_from_this()] {
    // Run by the caller (the pool refused it), it writes at once.
    if (self->pool_->running_in_this_thread()) std::this_thread::sleep_for(kGatherFor);
    self->flush();
  });
}

void PartialLedger::flush() {
  {
    // One writer at a time, so that a row's changes reach the store in
    // the order they were made.
    std::unique_lock lock(mutex_);
    batch_written_.wait(lock, [this] { return !writer_busy_; });
    writer_busy_ = true;
  }
  for (;;) {
    std::map<Key, std::optional<RecordedPartial>> batch;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        flushing_ = false;
        writer_busy_ = false;
        batch_written_.notify_all();
        return;
      }
      batch.swap(pending_);
      for (const auto& [key, row] : batch) writing_.insert(key);
    }
    auto store = store_ ? store_() : nullptr;
    sql::Status written = tl::unexpected(CoreError::db("the store is locked"));
    if (store) written = store->with_connection([&](sql::Connection& db) -> sql::Status {
      auto transaction = sql::Transaction::begin(db);
      if (!transaction) return tl::unexpected(std::move(transaction.error()));
      for (const auto& [key, row] : batch) {
        sql::Status done;
        if (row) {
          done = sql::run(db,
                          "INSERT OR REPLACE INTO transfer_partials"
                          " (side,path,target,source,size,modified,resumable,unconfirmed)"
                          " VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                          row->side, row->path, row->target, row->source, static_cast<std::int64_t>(row->size),
                          row->modified, row->resumable, row->unconfirmed);
        } else {
          done = sql::run(db, "DELETE FROM transfer_partials WHERE side=?1 AND path=?2", key.first, key.second);
        }
        if (!done) return done;
      }
      return transaction->commit();
    });
    // A write that fails (a full disk, a locked store) loses only the records: the copies
    // go on, and a crash then leaves their files as the user's.
    std::lock_guard lock(mutex_);
    for (const auto& [key, row] : batch) {
      writing_.erase(key);
      if (!written) continue;
      if (row) {
        stored_.insert(key);
      } else {
        stored_.erase(key);
      }
    }
  }
}

asio::awaitable<void> PartialLedger::written() {
  // Waits for a write under way, then writes what is left.
  auto wait = [self = shared_from_this()] { self->flush(); };
  co_await run_blocking(*pool_, std::move(wait));
}

}  // namespace qor
