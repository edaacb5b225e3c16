#pragma once

// The whole store as one backup payload, and a prepared set of records
// written back in one transaction.

#include <optional>
#include <vector>

#include "qor/activity/activity_rows.hpp"
#include "qor/backup/backup_records.hpp"
#include "qor/store/store.hpp"

namespace qor {

// Every section. Credentials' secrets are read only with `with_secrets`:
// an export without them never touches a secret.
Store::Result<BackupPayload> export_all(Store& store, bool with_secrets);

struct RestoreSet {
  std::vector<BackupCategory> categories;  // emptied first
  std::vector<Group> groups;
  std::vector<Host> hosts;
  std::vector<Account> accounts;
  std::vector<CredentialBackup> credentials;  // written when the secret is present
  std::vector<DeploymentRecord> key_deployments;
  std::vector<KnownHostBackup> known_hosts;
  std::vector<TerminalProfile> profiles;
  std::vector<Clip> clips;
  std::vector<PortForward> forwards;
  std::vector<SyncPair> sync_pairs;
  std::vector<ActivityEntry> activity;  // added with new ids
  std::vector<UpdateSettingsRecord> update_settings;
  std::vector<Workspace> workspaces;  // stored as not automatic
  std::optional<std::vector<HighlightSet>> highlight_sets;
  std::optional<std::vector<Dashboard>> dashboards;
  std::optional<AppSettings> app;
  bool replace_update_settings = false;
  std::optional<WorkspaceSettings> workspace_settings;
};

// Empties the set's categories, writes its records and repairs the
// references that no longer point at a row, all in one transaction. The
// loop and jump-host repair (`repair_links`) runs after the commit and is
// the caller's: its failure leaves the restore applied.
Store::Status restore_all(Store& store, const RestoreSet& set);
// The same with the restore's own activity entry written last in its
// transaction, so that a restore that committed never lacks its record,
// whatever stops the program afterwards. Gives the stored entry.
Store::Result<ActivityEntry> restore_all(Store& store, const RestoreSet& set, const ActivityRow& record);

}  // namespace qor
