#pragma once

// The backup parts of every subsystem, as `backup_parts.def` lists them.

#include "qor/store/backup_parts.hpp"

namespace qor {

// Collected once, on first use.
const BackupParts& backup_parts();

}  // namespace qor
