#pragma once

// The records of backups: the categories a user picks, the header line of a
// backup file, the payload it carries, the schedule and its stored state,
// and what the backup and import requests take and answer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/forward/forward_records.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/key_deployment.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/metrics/dashboard.hpp"
#include "qor/session/clips.hpp"
#include "qor/session/highlight.hpp"
#include "qor/session/terminal_profile.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/sync/sync_records.hpp"
#include "qor/updates/update_records.hpp"
#include "qor/workspace/workspace_records.hpp"

namespace qor {

enum class BackupCategory : std::uint8_t {
  Hosts,
  Credentials,
  KnownHosts,
  Profiles,
  Clips,
  Dashboards,
  Forwards,
  SyncPairs,
  Settings,
  Activity,
  Workspaces,
};
constexpr auto json_enum_names(BackupCategory) {
  return std::array<std::string_view, 11>{"hosts",    "credentials", "knownHosts", "profiles", "clips", "dashboards",
                                          "forwards", "syncPairs",   "settings",   "activity", "workspaces"};
}
inline constexpr std::size_t kBackupCategoryCount = 11;

enum class BackupFrequency : std::uint8_t { Daily, Weekly };
constexpr auto json_enum_names(BackupFrequency) { return std::array<std::string_view, 2>{"daily", "weekly"}; }

struct BackupSchedule {
  bool enabled = false;
  std::optional<std::string> folder;
  BackupFrequency frequency = BackupFrequency::Daily;
  std::uint32_t keep = 7;
  friend bool operator==(const BackupSchedule&, const BackupSchedule&) = default;
  static constexpr auto json_fields() {
    using S = BackupSchedule;
    return json::record("BackupSchedule", json::field("enabled", &S::enabled, json::defaulted),
                        json::field("folder", &S::folder, json::defaulted),
                        json::field("frequency", &S::frequency, json::defaulted),
                        json::field("keep", &S::keep, json::defaulted));
  }
};

// The stored state of automatic backups (settings key "backup").
struct BackupState {
  BackupSchedule schedule;
  std::optional<std::int64_t> last_backup_at;
  std::optional<std::string> last_backup_path;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_error_at;
  friend bool operator==(const BackupState&, const BackupState&) = default;
  static constexpr auto json_fields() {
    using S = BackupState;
    return json::record("State", json::field("schedule", &S::schedule, json::defaulted),
                        json::field("lastBackupAt", &S::last_backup_at, json::defaulted),
                        json::field("lastBackupPath", &S::last_backup_path, json::defaulted),
                        json::field("lastError", &S::last_error, json::defaulted),
                        json::field("lastErrorAt", &S::last_error_at, json::defaulted));
  }
};

// The key derivation of an encrypted file, as its header states it.
struct KdfHeader {
  std::string algorithm;
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  std::string salt;   // base64
  std::string check;  // base64 of the second half of the derived bytes
  friend bool operator==(const KdfHeader&, const KdfHeader&) = default;
  static constexpr auto json_fields() {
    using K = KdfHeader;
    return json::record("KdfHeader", json::field("algorithm", &K::algorithm), json::field("mCostKib", &K::m_cost_kib),
                        json::field("tCost", &K::t_cost), json::field("pCost", &K::p_cost),
                        json::field("salt", &K::salt), json::field("check", &K::check));
  }
};

struct CipherHeader {
  std::string algorithm;
  std::string nonce;  // base64
  friend bool operator==(const CipherHeader&, const CipherHeader&) = default;
  static constexpr auto json_fields() {
    return json::record("CipherHeader", json::field("algorithm", &CipherHeader::algorithm),
                        json::field("nonce", &CipherHeader::nonce));
  }
};

// The first line of every backup file. It holds nothing secret: anyone with
// the file can read it.
struct BackupHeader {
  std::string format;
  std::uint32_t version = 0;
  std::int64_t created_at = 0;
  std::string app_version;
  bool encrypted = false;
  bool secrets_included = false;
  std::vector<BackupCategory> categories;
  bool automatic = false;
  std::optional<std::string> note;
  std::optional<std::string> body_sha256;
  std::optional<KdfHeader> kdf;
  std::optional<CipherHeader> cipher;
  friend bool operator==(const BackupHeader&, const BackupHeader&) = default;
  static constexpr auto json_fields() {
    using H = BackupHeader;
    return json::record(
        "Header", json::field("format", &H::format), json::field("version", &H::version),
        json::field("createdAt", &H::created_at), json::field("appVersion", &H::app_version),
        json::field("encrypted", &H::encrypted), json::field("secretsIncluded", &H::secrets_included, json::defaulted),
        json::field("categories", &H::categories, json::defaulted),
        json::field("automatic", &H::automatic, json::defaulted), json::field("note", &H::note, json::omit_if_absent),
        json::field("bodySha256", &H::body_sha256, json::omit_if_absent),
        json::field("kdf", &H::kdf, json::omit_if_absent), json::field("cipher", &H::cipher, json::omit_if_absent));
  }
};

struct UpdateSettingsRecord {
  NodeRef node;
  UpdateSettings settings;
  friend bool operator==(const UpdateSettingsRecord&, const UpdateSettingsRecord&) = default;
  static constexpr auto json_fields() {
    return json::record("UpdateSettingsRecord", json::field("node", &UpdateSettingsRecord::node),
                        json::field("settings", &UpdateSettingsRecord::settings));
  }
};

// The body of a backup file: every section in written order. A list of a
// category not chosen is written empty; the three optional sections are
// absent when not carried.
struct BackupPayload {
  std::vector<Group> groups;
  std::vector<Host> hosts;
  std::vector<Account> accounts;
  std::vector<CredentialBackup> credentials;
  std::vector<DeploymentRecord> key_deployments;
  std::vector<KnownHostBackup> known_hosts;
  std::vector<TerminalProfile> profiles;
  std::vector<HighlightSet> highlight_sets;
  std::vector<Clip> clips;
  std::vector<Dashboard> dashboards;
  std::vector<PortForward> forwards;
  std::vector<SyncPair> sync_pairs;
  std::optional<AppSettings> settings;
  std::vector<ActivityEntry> activity;
  std::optional<std::vector<UpdateSettingsRecord>> update_settings;
  std::vector<Workspace> workspaces;
  std::optional<WorkspaceSettings> workspace_settings;

  static constexpr auto json_fields() {
    using P = BackupPayload;
    return json::record(
        "Payload", json::field("groups", &P::groups, json::defaulted), json::field("hosts", &P::hosts, json::defaulted),
        json::field("accounts", &P::accounts, json::defaulted),
        json::field("credentials", &P::credentials, json::defaulted),
        json::field("keyDeployments", &P::key_deployments, json::defaulted),
        json::field("knownHosts", &P::known_hosts, json::defaulted),
        json::field("profiles", &P::profiles, json::defaulted),
        json::field("highlightSets", &P::highlight_sets, json::defaulted),
        json::field("clips", &P::clips, json::defaulted), json::field("dashboards", &P::dashboards, json::defaulted),
        json::field("forwards", &P::forwards, json::defaulted),
        json::field("syncPairs", &P::sync_pairs, json::defaulted),
        json::field("settings", &P::settings, json::defaulted),
        json::field("activity", &P::activity, json::defaulted),
        json::field("updateSettings", &P::update_settings, json::omit_if_absent),
        json::field("workspaces", &P::workspaces, json::defaulted),
        json::field("workspaceSettings", &P::workspace_settings, json::omit_if_absent));
  }
};

// Records per section; settings counts 1 when present.
struct BackupCounts {
  std::uint32_t groups = 0;
  std::uint32_t hosts = 0;
  std::uint32_t accounts = 0;
  std::uint32_t credentials = 0;
  std::uint32_t key_deployments = 0;
  std::uint32_t known_hosts = 0;
  std::uint32_t profiles = 0;
  std::uint32_t highlight_sets = 0;
  std::uint32_t clips = 0;
  std::uint32_t dashboards = 0;
  std::uint32_t forwards = 0;
  std::uint32_t sync_pairs = 0;
  std::uint32_t settings = 0;
  std::uint32_t activity = 0;
  std::uint32_t workspaces = 0;
  friend bool operator==(const BackupCounts&, const BackupCounts&) = default;
  static constexpr auto json_fields() {
    using C = BackupCounts;
    return json::record("BackupCounts", json::field("groups", &C::groups), json::field("hosts", &C::hosts),
                        json::field("accounts", &C::accounts), json::field("credentials", &C::credentials),
                        json::field("keyDeployments", &C::key_deployments),
                        json::field("knownHosts", &C::known_hosts), json::field("profiles", &C::profiles),
                        json::field("highlightSets", &C::highlight_sets), json::field("clips", &C::clips),
                        json::field("dashboards", &C::dashboards), json::field("forwards", &C::forwards),
                        json::field("syncPairs", &C::sync_pairs), json::field("settings", &C::settings),
                        json::field("activity", &C::activity), json::field("workspaces", &C::workspaces));
  }
};

struct BackupInfo {
  std::string path;
  std::uint32_t format_version = 0;
  std::int64_t created_at = 0;
  std::string app_version;
  bool encrypted = false;
  bool secrets_included = false;
  std::vector<BackupCategory> categories;
  bool automatic = false;
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
  static constexpr auto json_fields() {
    using B = BackupInfo;
    return json::record("BackupInfo", json::field("path", &B::path), json::field("formatVersion", &B::format_version),
                        json::field("createdAt", &B::created_at), json::field("appVersion", &B::app_version),
                        json::field("encrypted", &B::encrypted), json::field("secretsIncluded", &B::secrets_included),
                        json::field("categories", &B::categories), json::field("automatic", &B::automatic));
  }
};

struct ExportOutcome {
  BackupInfo file;
  BackupCounts counts;
  std::uint64_t bytes = 0;
  static constexpr auto json_fields() {
    return json::record("ExportOutcome", json::field("file", &ExportOutcome::file),
                        json::field("counts", &ExportOutcome::counts), json::field("bytes", &ExportOutcome::bytes));
  }
};

struct BackupStatus {
  BackupSchedule schedule;
  bool passphrase_set = false;
  std::optional<std::int64_t> last_backup_at;
  std::optional<std::string> last_backup_path;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_error_at;
  std::optional<std::int64_t> next_due_at;
  bool running = false;
  friend bool operator==(const BackupStatus&, const BackupStatus&) = default;
  static constexpr auto json_fields() {
    using S = BackupStatus;
    return json::record("BackupStatus", json::field("schedule", &S::schedule),
                        json::field("passphraseSet", &S::passphrase_set),
                        json::field("lastBackupAt", &S::last_backup_at),
                        json::field("lastBackupPath", &S::last_backup_path), json::field("lastError", &S::last_error),
                        json::field("lastErrorAt", &S::last_error_at), json::field("nextDueAt", &S::next_due_at),
                        json::field("running", &S::running));
  }
};

struct ExportBackupInput {
  std::string path;
  std::vector<BackupCategory> categories;
  std::optional<SecretBuffer> passphrase;
  static constexpr auto json_fields() {
    using E = ExportBackupInput;
    return json::record("ExportBackupInput", json::field("path", &E::path), json::field("categories", &E::categories),
                        json::field("passphrase", &E::passphrase));
  }
};

// The import's records.
enum class ObjectKind : std::uint8_t {
  Group,
  Host,
  Account,
  Credential,
  KnownHost,
  Profile,
  HighlightSet,
  Clip,
  Dashboard,
  Forward,
  SyncPair,
  Settings,
  Workspace,
};
constexpr auto json_enum_names(ObjectKind) {
  return std::array<std::string_view, 13>{"group",        "host", "account",   "credential", "knownHost",
                                          "profile",      "highlightSet", "clip", "dashboard", "forward",
                                          "syncPair",     "settings",     "workspace"};
}
inline constexpr std::size_t kObjectKindCount = 13;

enum class ImportMode : std::uint8_t { Merge, ReplaceAll };
constexpr auto json_enum_names(ImportMode) { return std::array<std::string_view, 2>{"merge", "replaceAll"}; }

enum class ImportChoice : std::uint8_t { KeepBoth, Skip, Replace };
constexpr auto json_enum_names(ImportChoice) {
  return std::array<std::string_view, 3>{"keepBoth", "skip", "replace"};
}

enum class ConflictStatus : std::uint8_t { New, Same, Conflict };
constexpr auto json_enum_names(ConflictStatus) { return std::array<std::string_view, 3>{"new", "same", "conflict"}; }

struct ImportSource {
  std::string path;
  std::optional<SecretBuffer> passphrase;
  static constexpr auto json_fields() {
    return json::record("ImportSource", json::field("path", &ImportSource::path),
                        json::field("passphrase", &ImportSource::passphrase));
  }
};

struct ImportDecision {
  ObjectKind kind = ObjectKind::Group;
  std::string id;
  ImportChoice choice = ImportChoice::Skip;
  static constexpr auto json_fields() {
    return json::record("ImportDecision", json::field("kind", &ImportDecision::kind),
                        json::field("id", &ImportDecision::id), json::field("choice", &ImportDecision::choice));
  }
};

struct ImportBackupInput {
  std::string path;
  std::optional<SecretBuffer> passphrase;
  ImportMode mode = ImportMode::Merge;
  std::vector<ImportDecision> decisions;
  ImportChoice default_choice = ImportChoice::Skip;
  static constexpr auto json_fields() {
    using I = ImportBackupInput;
    return json::record("ImportBackupInput", json::field("path", &I::path), json::field("passphrase", &I::passphrase),
                        json::field("mode", &I::mode), json::field("decisions", &I::decisions, json::defaulted),
                        json::field("defaultChoice", &I::default_choice));
  }
};

struct ImportConflict {
  ObjectKind kind = ObjectKind::Group;
  std::string id;
  std::string name;
  std::optional<std::string> detail;
  ConflictStatus status = ConflictStatus::New;
  std::optional<std::string> existing_name;
  std::vector<std::string> differences;
  bool keep_both = false;
  friend bool operator==(const ImportConflict&, const ImportConflict&) = default;
  static constexpr auto json_fields() {
    using C = ImportConflict;
    return json::record("ImportConflict", json::field("kind", &C::kind), json::field("id", &C::id),
                        json::field("name", &C::name), json::field("detail", &C::detail),
                        json::field("status", &C::status), json::field("existingName", &C::existing_name),
                        json::field("differences", &C::differences), json::field("keepBoth", &C::keep_both));
  }
};

struct ImportPreview {
  BackupInfo file;
  BackupCounts counts;
  std::vector<ImportConflict> items;
  BackupCounts replace_deletes;
  std::vector<std::string> notes;
  static constexpr auto json_fields() {
    using P = ImportPreview;
    return json::record("ImportPreview", json::field("file", &P::file), json::field("counts", &P::counts),
                        json::field("items", &P::items), json::field("replaceDeletes", &P::replace_deletes),
                        json::field("notes", &P::notes));
  }
};

struct ImportOutcome {
  BackupCounts added;
  BackupCounts replaced;
  std::uint32_t unchanged = 0;
  BackupCounts deleted;
  std::vector<std::string> skipped;
  static constexpr auto json_fields() {
    using O = ImportOutcome;
    return json::record("ImportOutcome", json::field("added", &O::added), json::field("replaced", &O::replaced),
                        json::field("unchanged", &O::unchanged), json::field("deleted", &O::deleted),
                        json::field("skipped", &O::skipped));
  }
};

}  // namespace qor

namespace qor::json {
extern template struct Codec<BackupCategory>;
extern template struct Codec<BackupSchedule>;
extern template struct Codec<BackupState>;
extern template struct Codec<BackupHeader>;
extern template struct Codec<BackupPayload>;
extern template struct Codec<BackupCounts>;
extern template struct Codec<BackupInfo>;
extern template struct Codec<ExportOutcome>;
extern template struct Codec<BackupStatus>;
extern template struct Codec<ExportBackupInput>;
extern template struct Codec<ImportSource>;
extern template struct Codec<ImportBackupInput>;
extern template struct Codec<ImportPreview>;
extern template struct Codec<ImportOutcome>;
}  // namespace qor::json
