#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "qor/json/codec.hpp"

namespace qor {

// What an activity entry is about. The camelCase names are both the JSON
// form and the text of the `kind` column, so the order below is only the
// order of the names, never stored as a number.
enum class ActivityKind : std::uint8_t {
  SessionOpened,
  SessionClosed,
  MultiHostSend,
  HostCreated,
  HostDeleted,
  AccountChanged,
  Import,
  KeyGenerated,
  KeyExported,
  KeyDeployed,
  KeyDeployFailed,
  KeyRotated,
  PasswordLoginChanged,
  AdminAccountSetUp,
  AdminAccountFailed,
  SudoPasswordSent,
  BackupExported,
  BackupImported,
  BackupCreated,
  BackupFailed,
  PuttyImport,
  CsvImport,
  Other,
  DiscoveryScan,
  DiscoveryHostsAdded,
  FleetRunStarted,
  FleetRunFinished,
  FleetRunCancelled,
  UpdatesChecked,
  UpdateCheckFailed,
  UpdatesInstalled,
  UpdateInstallFailed,
  HostRebooted,
  HostRebootFailed,
  UpdateRunStarted,
  UpdateRunFinished,
  UpdateSettingsChanged,
  WorkspaceSaved,
  WorkspaceOpened,
  WorkspaceDeleted,
  SessionLogStarted,
};

constexpr auto json_enum_names(ActivityKind) {
  return std::array<std::string_view, 41>{
      "sessionOpened",     "sessionClosed",     "multiHostSend",       "hostCreated",
      "hostDeleted",       "accountChanged",    "import",              "keyGenerated",
      "keyExported",       "keyDeployed",       "keyDeployFailed",     "keyRotated",
      "passwordLoginChanged", "adminAccountSetUp", "adminAccountFailed", "sudoPasswordSent",
      "backupExported",    "backupImported",    "backupCreated",       "backupFailed",
      "puttyImport",       "csvImport",         "other",               "discoveryScan",
      "discoveryHostsAdded", "fleetRunStarted", "fleetRunFinished",    "fleetRunCancelled",
      "updatesChecked",    "updateCheckFailed", "updatesInstalled",    "updateInstallFailed",
      "hostRebooted",      "hostRebootFailed",  "updateRunStarted",    "updateRunFinished",
      "updateSettingsChanged", "workspaceSaved", "workspaceOpened",    "workspaceDeleted",
      "sessionLogStarted",
  };
}

// The name stored in the `kind` column.
std::string_view activity_kind_text(ActivityKind kind) noexcept;
// The kind a stored name stands for; a name this build does not know reads
// as `Other`, so rows written by a newer build stay readable.
ActivityKind activity_kind_from_text(std::string_view name) noexcept;

}  // namespace qor

extern template struct qor::json::Codec<qor::ActivityKind>;
