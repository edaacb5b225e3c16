#include "qor/sync/sync_rows.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "qor/events/events.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/inventory_ids.hpp"
#include "qor/json/codec.hpp"
#include "qor/base/text.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/sync/sync_records.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

using sql::query_all;
using sql::query_first;
using sql::run;

tl::expected<SyncPair, CoreError> pair_from_text(const std::string& text) {
  auto pair = json::from_text<SyncPair>(text);
  if (!pair) return tl::unexpected(CoreError::internal("serialisation: " + pair.error().text()));
  return std::move(*pair);
}

sql::Result<std::optional<std::string>> stored_text(sql::Connection& db, const Uuid& id) {
  return query_first(db, "SELECT data FROM sync_pairs WHERE id=?1", sql::first_text, id);
}

sql::Status write_pair(sql::Connection& db, const SyncPair& pair) {
  return run(db,
             "INSERT INTO sync_pairs (id,host_id,data,sort_order) VALUES (?1,?2,?3,"
             "(SELECT coalesce(max(sort_order),0)+1 FROM sync_pairs)) "
             "ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, data=excluded.data",
             pair.id, pair.host_id, json::to_json(pair));
}

// Every pair's id and stored text, in the listing's order; a text that no
// longer reads is left to the caller.
sql::Result<std::vector<std::pair<std::string, std::string>>> stored_pair_rows(sql::Connection& db) {
  return query_all(db, "SELECT id, data FROM sync_pairs ORDER BY sort_order, rowid", [](const sql::Statement& row) {
    sql::RowReader r(row);
    std::pair<std::string, std::string> out{r.text(0), r.text(1)};
    return r.finish(std::move(out));
  });
}

// A run that starts over: another host, folder or direction.
bool same_tree(const SyncPair& a, const SyncPair& b) {
  return a.host_id == b.host_id && a.local_path == b.local_path && a.remote_path == b.remote_path &&
         a.direction == b.direction;
}

// Whether a runner's write stands, asked with the store's lock held.
sql::Result<bool> runner_write_stands(sql::Connection& db, const SyncRunnerWrite& writer) {
  if (writer.running && !writer.running()) return false;
  auto text = stored_text(db, writer.planned.id);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return false;
  auto stored = pair_from_text(**text);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  return json::to_json(*stored) == json::to_json(writer.planned);
}

template <class Fn>
auto in_transaction(sql::Connection& db, Fn work) -> decltype(work()) {
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  auto result = work();
  if (!result) return result;
  if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
  return result;
}

}  // namespace

tl::expected<std::vector<SyncPair>, CoreError> list_sync_pairs(Store& store) {
  auto texts = store.with_connection([](sql::Connection& db) {
    return query_all(db, "SELECT data FROM sync_pairs ORDER BY sort_order, rowid", sql::first_text);
  });
  if (!texts) return tl::unexpected(std::move(texts.error()));
  std::vector<SyncPair> pairs;
  for (const std::string& text : *texts) {
    if (auto pair = json::from_text<SyncPair>(text)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

tl::expected<SyncPair, CoreError> get_sync_pair(Store& store, const Uuid& id) {
  auto text = store.with_connection([&](sql::Connection& db) { return stored_text(db, id); });
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return tl::unexpected(CoreError::not_found("sync pair"));
  return pair_from_text(**text);
}

tl::expected<void, CoreError> put_sync_pair(Store& store, const SyncPair& pair) {
  return store.with_connection([&](sql::Connection& db) { return write_pair(db, pair); });
}

tl::expected<SyncPair, CoreError> store_sync_pair(Store& store, SyncPair pair) {
  return store.with_connection([&](sql::Connection& db) -> tl::expected<SyncPair, CoreError> {
    return in_transaction(db, [&]() -> tl::expected<SyncPair, CoreError> {
      if (pair.id.is_nil()) {
        pair.id = Uuid::v4();
        pair.initialized = false;
      } else {
        auto text = stored_text(db, pair.id);
        if (!text) return tl::unexpected(std::move(text.error()));
        if (!*text) return tl::unexpected(CoreError::not_found("sync pair"));
        auto stored = pair_from_text(**text);
        if (!stored) return tl::unexpected(std::move(stored.error()));
        if (same_tree(*stored, pair)) {
          pair.initialized = stored->initialized;
        } else {
          pair.initialized = false;
          if (auto ok = run(db, "DELETE FROM sync_snapshot WHERE pair_id=?1", pair.id); !ok) {
            return tl::unexpected(std::move(ok.error()));
          }
        }
      }
      if (auto ok = write_pair(db, pair); !ok) return tl::unexpected(std::move(ok.error()));
      return pair;
    });
  });
}

tl::expected<bool, CoreError> mark_sync_pair_initialized(Store& store, const SyncRunnerWrite& writer) {
  return store.with_connection([&](sql::Connection& db) -> tl::expected<bool, CoreError> {
    return in_transaction(db, [&]() -> tl::expected<bool, CoreError> {
      auto stands = runner_write_stands(db, writer);
      if (!stands || !*stands) return stands;
      if (writer.planned.initialized) return true;
      SyncPair marked = writer.planned;
      marked.initialized = true;
      if (auto ok = write_pair(db, marked); !ok) return tl::unexpected(std::move(ok.error()));
      return true;
    });
  });
}

tl::expected<void, CoreError> delete_sync_pair(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> tl::expected<void, CoreError> {
    return in_transaction(db, [&]() -> tl::expected<void, CoreError> {
      if (auto ok = run(db, "DELETE FROM sync_pairs WHERE id=?1", id); !ok) return ok;
      if (db.changes() == 0) return tl::unexpected(CoreError::not_found("sync pair"));
      if (auto ok = run(db, "DELETE FROM sync_snapshot WHERE pair_id=?1", id); !ok) return ok;
      return run(db, "DELETE FROM sync_log WHERE pair_id=?1", id);
    });
  });
}

tl::expected<SnapshotMap, CoreError> load_sync_snapshot(Store& store, const Uuid& pair_id) {
  auto rows = store.with_connection([&](sql::Connection& db) {
    return query_all(
        db, "SELECT path,is_dir,src_size,src_mtime,dst_size,dst_mtime FROM sync_snapshot WHERE pair_id=?1",
        [](const sql::Statement& row) {
          sql::RowReader r(row);
          SyncSnapshotEntry entry;
          entry.path = r.text(0);
          entry.is_dir = r.boolean(1);
          entry.src_size = static_cast<std::uint64_t>(r.i64(2));
          entry.src_mtime = r.i64(3);
          entry.dst_size = static_cast<std::uint64_t>(r.i64(4));
          entry.dst_mtime = r.i64(5);
          return r.finish(std::move(entry));
        },
        pair_id);
  });
  if (!rows) return tl::unexpected(std::move(rows.error()));
  SnapshotMap out;
  out.reserve(rows->size());
  for (SyncSnapshotEntry& entry : *rows) {
    std::string path = entry.path;
    out.emplace(std::move(path), std::move(entry));
  }
  return out;
}

namespace {

sql::Status put_snapshot_row(sql::Connection& db, const Uuid& pair_id, const SyncSnapshotEntry& e) {
  return run(db,
             "INSERT INTO sync_snapshot (pair_id,path,is_dir,src_size,src_mtime,dst_size,dst_mtime) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(pair_id,path) DO UPDATE SET is_dir=excluded.is_dir, "
             "src_size=excluded.src_size, src_mtime=excluded.src_mtime, dst_size=excluded.dst_size, "
             "dst_mtime=excluded.dst_mtime",
             pair_id, e.path, e.is_dir, static_cast<std::int64_t>(e.src_size), e.src_mtime,
             static_cast<std::int64_t>(e.dst_size), e.dst_mtime);
}

sql::Status delete_snapshot_row(sql::Connection& db, const Uuid& pair_id, std::string_view path) {
  return run(db, "DELETE FROM sync_snapshot WHERE pair_id=?1 AND path=?2", pair_id, path);
}

sql::Status insert_log_row(sql::Connection& db, const Uuid& pair_id, const SyncLogEntry& entry) {
  return run(db, "INSERT INTO sync_log (pair_id,at,level,message,path) VALUES (?1,?2,?3,?4,?5)", pair_id, entry.at,
             sync_log_level_text(entry.level), entry.message, entry.path);
}

sql::Status trim_log(sql::Connection& db, const Uuid& pair_id) {
  return run(db,
             "DELETE FROM sync_log WHERE pair_id=?1 AND id <= (SELECT id FROM sync_log WHERE pair_id=?1 "
             "ORDER BY id DESC LIMIT 1 OFFSET ?2)",
             pair_id, static_cast<std::int64_t>(kSyncLogKeep));
}

}  // namespace

tl::expected<void, CoreError> put_sync_snapshot_entry(Store& store, const Uuid& pair_id, const SyncSnapshotEntry& e) {
  return store.with_connection([&](sql::Connection& db) { return put_snapshot_row(db, pair_id, e); });
}

tl::expected<void, CoreError> append_sync_log(Store& store, const Uuid& pair_id, const SyncLogEntry& entry) {
  return store.with_connection([&](sql::Connection& db) -> tl::expected<void, CoreError> {
    if (auto ok = insert_log_row(db, pair_id, entry); !ok) return ok;
    return trim_log(db, pair_id);
  });
}

tl::expected<bool, CoreError> write_sync_progress(Store& store, const SyncRunnerWrite& writer,
                                                  const std::vector<SyncSnapshotChange>& changes,
                                                  const std::vector<SyncLogEntry>& entries) {
  const Uuid& pair_id = writer.planned.id;
  return store.with_connection([&](sql::Connection& db) -> tl::expected<bool, CoreError> {
    return in_transaction(db, [&]() -> tl::expected<bool, CoreError> {
      auto stands = runner_write_stands(db, writer);
      if (!stands || !*stands) return stands;
      for (const SyncSnapshotChange& change : changes) {
        auto ok = change.remove ? delete_snapshot_row(db, pair_id, change.row.path)
                                : put_snapshot_row(db, pair_id, change.row);
        if (!ok) return tl::unexpected(std::move(ok.error()));
      }
      for (const SyncLogEntry& entry : entries) {
        if (auto ok = insert_log_row(db, pair_id, entry); !ok) return tl::unexpected(std::move(ok.error()));
      }
      if (!entries.empty()) {
        if (auto ok = trim_log(db, pair_id); !ok) return tl::unexpected(std::move(ok.error()));
      }
      return true;
    });
  });
}

tl::expected<std::vector<SyncLogEntry>, CoreError> sync_log(Store& store, const Uuid& pair_id, std::uint32_t limit) {
  const std::int64_t bounded = std::clamp<std::uint32_t>(limit, 1, kSyncLogKeep);
  return store.with_connection([&](sql::Connection& db) {
    return query_all(
        db, "SELECT at,level,message,path FROM sync_log WHERE pair_id=?1 ORDER BY id DESC LIMIT ?2",
        [](const sql::Statement& row) {
          sql::RowReader r(row);
          SyncLogEntry entry;
          entry.at = r.i64(0);
          entry.level = sync_log_level_from_text(r.text(1));
          entry.message = r.text(2);
          entry.path = r.opt_text(3);
          return r.finish(std::move(entry));
        },
        pair_id, bounded);
  });
}

void add_sync_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    static constexpr std::string_view kHostPairs[] = {
        "DELETE FROM sync_snapshot WHERE pair_id IN (SELECT id FROM sync_pairs WHERE host_id=?1)",
        "DELETE FROM sync_log WHERE pair_id IN (SELECT id FROM sync_pairs WHERE host_id=?1)",
        "DELETE FROM sync_pairs WHERE host_id=?1",
    };
    for (std::string_view text : kHostPairs) {
      if (auto ok = run_for_each_id(db, text, removal.hosts); !ok) return ok;
    }
    if (removal.accounts.empty()) return {};
    // The account lives inside each pair's JSON: every row is read before
    // any is rewritten, and a row that does not read keeps its text.
    auto rows = stored_pair_rows(db);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    for (const auto& [id, text] : *rows) {
      auto pair = json::from_text<SyncPair>(text);
      if (!pair || !pair->account_id) continue;
      if (std::find(removal.accounts.begin(), removal.accounts.end(), *pair->account_id) == removal.accounts.end()) {
        continue;
      }
      pair->account_id.reset();
      if (auto ok = run(db, "UPDATE sync_pairs SET data=?2 WHERE id=?1", id, json::to_json(*pair)); !ok) return ok;
    }
    return {};
  });
}

namespace {

// A pair whose host is gone goes with its snapshot and log; a pair whose
// account is gone keeps its host's own login.
sql::Status check_restored_pairs(sql::Connection& db) {
  auto rows = stored_pair_rows(db);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  for (const auto& [id, text] : *rows) {
    auto pair = json::from_text<SyncPair>(text);
    if (!pair) continue;
    auto host = inventory_row_exists(db, InventoryRows::Hosts, pair->host_id);
    if (!host) return tl::unexpected(std::move(host.error()));
    if (!*host) {
      for (std::string_view statement : {"DELETE FROM sync_pairs WHERE id=?1",
                                         "DELETE FROM sync_snapshot WHERE pair_id=?1",
                                         "DELETE FROM sync_log WHERE pair_id=?1"}) {
        if (auto ok = run(db, statement, id); !ok) return ok;
      }
      continue;
    }
    if (!pair->account_id) continue;
    auto account = inventory_row_exists(db, InventoryRows::Accounts, *pair->account_id);
    if (!account) return tl::unexpected(std::move(account.error()));
    if (*account) continue;
    pair->account_id.reset();
    if (auto ok = run(db, "UPDATE sync_pairs SET data=?2 WHERE id=?1", id, json::to_json(*pair)); !ok) return ok;
  }
  return {};
}

}  // namespace

// The pairs travel; their snapshots and logs do not, so a restored pair's
// next run compares both sides afresh.
namespace {

using K = ObjectKind;

// A pair is recognised by its host and name; one of a copied host belongs to
// the copy, and one whose host is in neither the file nor the store is left
// out. A pair written from a file starts over, as a pair never run.
BackupMerge sync_pair_merge() {
  return BackupMerge{
      .kind = K::SyncPair,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.sync_pairs, [&](SyncPair& pair) {
              auto ok = validate_sync_pair(pair);
              if (ok) return false;
              notes.push_back("Sync pair " + pair.name + " was left out: " + ok.error().message());
              return true;
            });
            drop_repeated_ids(p.sync_pairs, "sync pair", notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.sync_pairs); },
      .match =
          [](ImportPlan& plan) {
            match_import_records(plan, K::SyncPair, match_entries(plan.file->sync_pairs, [&](const SyncPair& p) {
                                   return translate_reference(plan, K::Host, p.host_id).value_or(p.host_id).to_string() +
                                          "|" + match_name(p.name);
                                 }),
                                 match_entries(plan.current->sync_pairs, [](const SyncPair& p) {
                                   return p.host_id.to_string() + "|" + match_name(p.name);
                                 }),
                                 true);
          },
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::SyncPair, plan.file->sync_pairs, plan.current->sync_pairs, true,
                             [&](const SyncPair& r, const SyncPair* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = r.name;
                               item.detail = r.local_path + " \u2194 " + r.remote_path;
                               if (!o) return;
                               item.existing_name = o->name;
                               d.add_if(r.local_path != o->local_path || r.remote_path != o->remote_path, "folders");
                               SyncPair copy = r;
                               copy.id = o->id;
                               copy.initialized = o->initialized;
                               copy.local_path = o->local_path;
                               copy.remote_path = o->remote_path;
                               copy.host_id = translate_reference(plan, K::Host, r.host_id).value_or(r.host_id);
                               copy.account_id = translate_reference(plan, K::Account, r.account_id);
                               d.add_if(!(copy == *o), "settings");
                             });
          },
      .follow = [](ImportMerge& m) { m.follow_host(K::SyncPair, m.plan.file->sync_pairs); },
      .write =
          [](ImportMerge& m) {
            auto names = names_of(m.plan.current->sync_pairs, [](const SyncPair& p) { return p.name; });
            m.write(K::SyncPair, m.plan.file->sync_pairs, m.set.records.sync_pairs, [&](SyncPair& p, const MergeResolution& r) {
              auto host = m.ref(K::Host, p.host_id);
              if (!host) return false;
              p.id = ImportMerge::target_uuid(r);
              p.host_id = *host;
              p.account_id = m.ref(K::Account, p.account_id);
              p.initialized = false;
              if (r.copy) p.name = unique_name(p.name, names);
              return true;
            });
          },
  };
}

}  // namespace

void add_sync_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      // A pair is read whole from its data, its id and host included; a
      // restored pair goes after the pairs already kept.
      {{"sync_pairs", "data", "id,host_id,data,sort_order", "id,host_id,sort_order", "sort_order"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto pairs = list_sync_pairs(store);
        if (!pairs) return tl::unexpected(std::move(pairs.error()));
        payload.sync_pairs = std::move(*pairs);
        return {};
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (!has_category(categories, BackupCategory::Hosts) && !has_category(categories, BackupCategory::SyncPairs)) {
          return {};
        }
        return db.exec("DELETE FROM sync_snapshot; DELETE FROM sync_log; DELETE FROM sync_pairs;");
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const SyncPair& p : set.records.sync_pairs) {
          if (auto ok = run(db, "DELETE FROM sync_snapshot WHERE pair_id=?1", p.id); !ok) return ok;
          if (auto ok = write_pair(db, p); !ok) return ok;
        }
        return {};
      },
      check_restored_pairs,
      {sync_pair_merge()},
      {{200, Event(EventKind::SyncPairsChanged)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        // Pairs hang under their hosts; a pair from a file has not run here
        // and gets a new pair's first run.
        if (!has_category(categories, BackupCategory::Hosts) || !has_category(categories, BackupCategory::SyncPairs)) {
          payload.sync_pairs.clear();
        }
        for (auto& pair : payload.sync_pairs) pair.initialized = false;
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Hosts) || has_category(categories, BackupCategory::SyncPairs)) {
          payload.sync_pairs.clear();
        }
      }});
}

}  // namespace qor
