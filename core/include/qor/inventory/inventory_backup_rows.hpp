#pragma once

// The inventory's parts of a backup: groups, hosts, accounts and
// credentials (secrets only when asked for), and known hosts.

namespace qor {

class BackupParts;

void add_inventory_backup_parts(BackupParts& parts);

}  // namespace qor
