#pragma once

// The import of a backup file: the checks of the records it holds, the plan
// that pairs every file record with the store's record of the same thing
// (by id, or by its natural key), the differences of each pair, and the
// records a merge or a replace writes. Each part of a backup brings these
// steps for its own records; the import runs them in order.

#include <functional>
#include <map>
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

class ModuleContext;

// Removes the records the store would refuse; gives the notes that name
// them.
std::vector<std::string> validate_backup_payload(BackupPayload& payload);

ImportPlan plan_backup_import(const BackupPayload& file, const BackupPayload& current);

struct AppliedImport {
  RestoreSet set;
  ImportOutcome outcome;
};
// `now` (milliseconds since the epoch) becomes the `updatedAt` of every host
// and workspace written.
AppliedImport apply_backup(const ImportPlan& plan, const std::map<ImportKey, ImportChoice>& decisions,
                           ImportChoice default_choice, std::int64_t now);

tl::expected<ImportPreview, CoreError> preview_backup_import(const ModuleContext& context, ImportSource& source);
// `after_write`, for tests, runs right after the store's write has
// committed; false ends the import there, as a kill would.
tl::expected<ImportOutcome, CoreError> import_backup_file(const ModuleContext& context, ImportBackupInput& input,
                                                          const std::function<bool()>& after_write = {});

}  // namespace qor
