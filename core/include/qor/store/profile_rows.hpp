#pragma once

// Terminal profiles, one JSON row each. Opening the store makes sure one
// exists, so these rows are compiled into the store's layer.

#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/session/terminal_profile.hpp"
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
// Refused for the default profile; hosts and groups that named the
// profile go back to inheriting one.
Store::Status delete_profile(Store& store, const Uuid& id);

// Profiles with the highlight sets; a restore leaves exactly one default.
void add_profile_backup_part(BackupParts& parts);

}  // namespace qor
