// The whole-store read behind backup files and the one-transaction restore.
// Each subsystem's rows file adds its own part; this file only runs them.

#include "qor/backup/backup_rows.hpp"

#include <utility>

#include "qor/activity/activity_rows.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/inventory/inventory_backup_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/session/clip_rows.hpp"
#include "qor/store/profile_rows.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/sync/sync_rows.hpp"
#include "qor/updates/update_rows.hpp"
#include "qor/workspace/workspace_rows.hpp"

namespace qor {
namespace {

// A part whose rows refer to another's comes after it: the restore writes
// and repairs in this order and empties in the reverse one.
BackupParts collect_parts() {
  BackupParts parts;
  add_inventory_backup_parts(parts);
  add_key_deployment_backup_part(parts);
  add_update_settings_backup_part(parts);
  add_profile_backup_part(parts);
  add_dashboard_backup_part(parts);
  add_workspace_backup_part(parts);
  add_clip_backup_part(parts);
  add_forward_backup_part(parts);
  add_sync_backup_part(parts);
  add_app_settings_backup_part(parts);
  add_activity_backup_part(parts);
  return parts;
}

}  // namespace

const BackupParts& backup_parts() {
  static const BackupParts parts = collect_parts();
  return parts;
}

// The whole read is one snapshot: a host deleted or a credential added
// while it runs can never leave half its rows in the file, and requests on
// the store are answered meanwhile.
Store::Result<BackupPayload> export_all(Store& store, bool with_secrets) {
  return store.with_snapshot([with_secrets](Store& snapshot) -> Store::Result<BackupPayload> {
    BackupPayload payload;
    if (auto ok = backup_parts().read(snapshot, payload, with_secrets); !ok) return tl::unexpected(std::move(ok.error()));
    return payload;
  });
}

Store::Status restore_all(Store& store, const RestoreSet& set) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    if (auto ok = backup_parts().restore(db, set); !ok) return ok;
    return tx->commit();
  });
}

Store::Result<ActivityEntry> restore_all(Store& store, const RestoreSet& set, const ActivityRow& record) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<ActivityEntry> {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    if (auto ok = backup_parts().restore(db, set); !ok) return tl::unexpected(std::move(ok.error()));
    auto entry = insert_activity(db, record);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    if (auto ok = tx->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return std::move(*entry);
  });
}

}  // namespace qor
