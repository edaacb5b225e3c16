#pragma once

// The whole store as one backup payload, and a prepared set of records
// written back in one transaction.

#include <optional>
#include <vector>

#include "qor/activity/activity_rows.hpp"
#include "qor/backup/backup_records.hpp"
#include "qor/store/backup_parts.hpp"
#include "qor/store/store.hpp"

namespace qor {

// Every section. Credentials' secrets are read only with `with_secrets`:
// an export without them never touches a secret.
Store::Result<BackupPayload> export_all(const BackupParts& parts, Store& store, bool with_secrets);

// Empties the set's categories, writes its records and repairs the
// references that no longer point at a row, all in one transaction. The
// loop and jump-host repair (`repair_links`) runs after the commit and is
// the caller's: its failure leaves the restore applied.
Store::Status restore_all(const BackupParts& parts, Store& store, const RestoreSet& set);
// The same with the restore's own activity entry written last in its
// transaction, so that a restore that committed never lacks its record,
// whatever stops the program afterwards. Gives the stored entry.
Store::Result<ActivityEntry> restore_all(const BackupParts& parts, Store& store, const RestoreSet& set,
                                         const ActivityRow& record);

}  // namespace qor
