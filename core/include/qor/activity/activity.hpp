#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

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

// One stored entry of the activity history.
struct ActivityEntry {
  std::int64_t id = 0;  // the row id: grows with every insert, never reused
  std::int64_t at = 0;  // milliseconds since the Unix epoch
  ActivityKind kind = ActivityKind::Other;
  std::optional<Uuid> host_id;
  std::optional<std::string> host_name;
  std::optional<std::string> account;
  std::string summary;
  // The detail object as compact JSON text: entries carry it as a string.
  std::optional<std::string> detail;

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;

  static constexpr auto json_fields() {
    using E = ActivityEntry;
    return json::record("ActivityEntry", json::field("id", &E::id), json::field("at", &E::at),
                        json::field("kind", &E::kind), json::field("hostId", &E::host_id),
                        json::field("hostName", &E::host_name), json::field("account", &E::account),
                        json::field("summary", &E::summary), json::field("detail", &E::detail));
  }
};

// The filter and cursor of one page of `listActivity`.
struct ActivityQuery {
  std::optional<Uuid> host_id;
  std::vector<ActivityKind> kinds;      // empty: every kind
  std::optional<std::int64_t> since;    // at >= since
  std::optional<std::int64_t> until;    // at < until
  std::optional<std::int64_t> before_id;  // id < before_id: the paging cursor
  std::uint32_t limit = 0;              // 0 means 200; more than 1000 means 1000

  friend bool operator==(const ActivityQuery&, const ActivityQuery&) = default;

  static constexpr auto json_fields() {
    using Q = ActivityQuery;
    return json::record("ActivityQuery", json::field("hostId", &Q::host_id),
                        json::field("kinds", &Q::kinds, json::defaulted), json::field("since", &Q::since),
                        json::field("until", &Q::until), json::field("beforeId", &Q::before_id),
                        json::field("limit", &Q::limit, json::defaulted));
  }
};

inline constexpr std::uint32_t kDefaultActivityPage = 200;
inline constexpr std::uint32_t kMaxActivityPage = 1000;

// The page size a query asks for, after the defaults and the cap.
std::uint32_t activity_page_size(std::uint32_t limit) noexcept;

// One page of entries, newest first, and the cursor of the next older page
// (none when this page reaches the oldest entry).
struct ActivityPage {
  std::vector<ActivityEntry> entries;
  std::optional<std::int64_t> next_before_id;

  friend bool operator==(const ActivityPage&, const ActivityPage&) = default;

  static constexpr auto json_fields() {
    return json::record("ActivityPage", json::field("entries", &ActivityPage::entries),
                        json::field("nextBeforeId", &ActivityPage::next_before_id));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::ActivityKind>;
extern template struct qor::json::Codec<qor::ActivityEntry>;
extern template struct qor::json::Codec<qor::ActivityQuery>;
extern template struct qor::json::Codec<qor::ActivityPage>;
