#pragma once

// Terminal profiles, one JSON row each. Opening the store makes sure one
// exists, so these rows are compiled into the store's layer.

#include <string>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/session/terminal_profile.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/store.hpp"

namespace qor {

class BackupParts;

// Every readable profile, the default first. A row whose JSON does not
// read is left out with a warning in the log.
Store::Result<std::vector<TerminalProfile>> list_profiles(Store& store);
// Checks the profile, then stores it; saved as the default it takes the
// mark from every other profile in the same transaction.
Store::Result<TerminalProfile> save_profile(Store& store, const TerminalProfile& profile);
Store::Result<TerminalProfile> get_profile(Store& store, const Uuid& id);
// Deletes the profile's row on a connection whose lock the caller holds,
// inside its transaction; refused for the default profile. The hosts and
// groups that name it are the inventory's: `delete_profile`
// (qor/session/profile_deletion.hpp) clears them in the same transaction.
sql::Status delete_profile_row(sql::Connection& db, const Uuid& id);
// The id of every stored profile, on a held connection.
sql::Result<std::vector<std::string>> stored_profile_ids(sql::Connection& db);

// Profiles with the highlight sets; a restore leaves exactly one default.
void add_profile_backup_part(BackupParts& parts);

}  // namespace qor
