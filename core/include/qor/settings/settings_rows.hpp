#pragma once

// The application settings and the passphrase of scheduled backups, each
// one row of the settings table. Each call takes the store's lock once.

#include <optional>

#include "qor/base/secret.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/store/store.hpp"

namespace qor {

class BackupParts;

// The application settings: defaults for an absent or unreadable row, and
// the update keys always at their built-in values.
Store::Result<AppSettings> load_app_settings(Store& store);
// With a snapshot, the stored copy also becomes its current settings, under
// the same hold of the store's lock as the write: of two saves at once, the
// snapshot ends with the one the store kept.
Store::Status save_app_settings(Store& store, const AppSettings& settings, SettingsSnapshot* snapshot = nullptr);

// The passphrase of scheduled backups; none when never set or cleared.
Store::Result<std::optional<SecretBuffer>> load_backup_passphrase(Store& store);
// Stores the passphrase, or JSON null to clear it.
Store::Status save_backup_passphrase(Store& store, const SecretBuffer* passphrase);

// The application settings; the other settings rows belong to their parts.
void add_app_settings_backup_part(BackupParts& parts);

}  // namespace qor
