// The whole-store read behind backup files and the one-transaction restore.
// Each subsystem's rows file adds its own part and the engine lists them
// (engine/modules/backup/backup_parts.def); this file only runs them.

#include "qor/backup/backup_rows.hpp"

#include <utility>

#include "qor/activity/activity_rows.hpp"

namespace qor {

// The whole read is one snapshot: a host deleted or a credential added
// while it runs can never leave half its rows in the file, and requests on
// the store are answered meanwhile.
Store::Result<BackupPayload> export_all(const BackupParts& parts, Store& store, bool with_secrets) {
  return store.with_snapshot([&parts, with_secrets](Store& snapshot) -> Store::Result<BackupPayload> {
    BackupPayload payload;
    if (auto ok = parts.read(snapshot, payload, with_secrets); !ok) return tl::unexpected(std::move(ok.error()));
    return payload;
  });
}

Store::Status restore_all(const BackupParts& parts, Store& store, const RestoreSet& set) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    if (auto ok = parts.restore(db, set); !ok) return ok;
    return tx->commit();
  });
}

Store::Result<ActivityEntry> restore_all(const BackupParts& parts, Store& store, const RestoreSet& set,
                                         const ActivityRow& record) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<ActivityEntry> {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    if (auto ok = parts.restore(db, set); !ok) return tl::unexpected(std::move(ok.error()));
    auto entry = insert_activity(db, record);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    if (auto ok = tx->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return std::move(*entry);
  });
}

}  // namespace qor
