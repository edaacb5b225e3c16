#include "qor/backup/backup_records.hpp"

#include "qor/json/record_impl.hpp"

namespace qor::json {
template struct Codec<BackupCategory>;
template struct Codec<BackupSchedule>;
template struct Codec<BackupState>;
template struct Codec<BackupHeader>;
template struct Codec<BackupPayload>;
template struct Codec<BackupCounts>;
template struct Codec<BackupInfo>;
template struct Codec<ExportOutcome>;
template struct Codec<BackupStatus>;
template struct Codec<ExportBackupInput>;
template struct Codec<ImportSource>;
template struct Codec<ImportBackupInput>;
template struct Codec<ImportPreview>;
template struct Codec<ImportOutcome>;
}  // namespace qor::json
