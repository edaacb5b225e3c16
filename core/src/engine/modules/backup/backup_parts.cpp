#include "engine/modules/backup/backup_parts.hpp"

namespace qor {

// Each part's rows file declares its function too; the list needs no more
// than its shape.
#define QOR_BACKUP_PART(add) void add(BackupParts& parts);
#include "engine/modules/backup/backup_parts.def"
#undef QOR_BACKUP_PART

const BackupParts& backup_parts() {
  static const BackupParts parts = [] {
    BackupParts out;
#define QOR_BACKUP_PART(add) add(out);
#include "engine/modules/backup/backup_parts.def"
#undef QOR_BACKUP_PART
    return out;
  }();
  return parts;
}

}  // namespace qor
