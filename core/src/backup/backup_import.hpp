#pragma once

// The import of a backup file: the checks of the records it holds, the plan
// that pairs every file record with the store's record of the same thing
// (by id, or by its natural key), the differences of each pair, and the
// records a merge or a replace writes. Each part of a backup brings these
// steps for its own records; the import runs them in order.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qor/backup/backup_records.hpp"
#include "qor/backup/backup_rows.hpp"
#include "qor/base/core_error.hpp"
#include "qor/store/backup_merge.hpp"

namespace qor {

struct AppSettings;
class Clock;
class EventPort;
struct InventoryNotice;
class StorePort;

// What only the engine can do for an import: the other modules follow it
// through inventory notices, and the engine's settings snapshot takes the
// restored application settings. The backup module implements it.
class ImportFollowers {
 public:
  virtual void notify(const InventoryNotice& notice) const = 0;
  virtual void settings_restored(const AppSettings& settings) const = 0;

 protected:
  ~ImportFollowers() = default;
};

struct BackupImportPorts {
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<const ImportFollowers> followers;
  // Every subsystem's part, as the engine lists them.
  const BackupParts* parts = nullptr;
};

// Removes the records the store would refuse; gives the notes that name
// them.
std::vector<std::string> validate_backup_payload(const BackupParts& parts, BackupPayload& payload);

ImportPlan plan_backup_import(const BackupParts& parts, const BackupPayload& file, const BackupPayload& current);

struct AppliedImport {
  RestoreSet set;
  ImportOutcome outcome;
};
// `now` (milliseconds since the epoch) becomes the `updatedAt` of every host
// and workspace written.
AppliedImport apply_backup(const BackupParts& parts, const ImportPlan& plan,
                           const std::map<ImportKey, ImportChoice>& decisions, ImportChoice default_choice,
                           std::int64_t now);

tl::expected<ImportPreview, CoreError> preview_backup_import(const BackupImportPorts& ports, ImportSource& source);
// `after_write`, for tests, runs right after the store's write has
// committed; false ends the import there, as a kill would.
tl::expected<ImportOutcome, CoreError> import_backup_file(const BackupImportPorts& ports, ImportBackupInput& input,
                                                          const std::function<bool()>& after_write = {});

}  // namespace qor
