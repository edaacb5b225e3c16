#pragma once

// The encrypted store: the one handle on "qorvane.db", a SQLCipher database
// keyed with the vault's data key. One connection behind one mutex; every
// method takes the mutex for its whole run and never calls another locking
// method while it holds it (the steps shared between methods take the held
// connection instead). Methods block on disk: callers on the runtime run
// them on the blocking pool.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/key_deployment.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/inventory/stored_secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/session/session_log_settings.hpp"
#include "qor/session/clips.hpp"
#include "qor/session/highlight.hpp"
#include "qor/session/terminal_profile.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/store/sql.hpp"

namespace qor {

// Keys of the settings table.
namespace settings_key {
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kHighlightSets = "highlight_sets";
inline constexpr std::string_view kDashboards = "dashboards";
inline constexpr std::string_view kBookmarks = "bookmarks";
inline constexpr std::string_view kWorkspaceSettings = "workspace_settings";
inline constexpr std::string_view kSessionLogSettings = "session_log_settings";
inline constexpr std::string_view kBackup = "backup";
inline constexpr std::string_view kBackupPassphrase = "backupPassphrase";
inline constexpr std::string_view kHealthCertificates = "health.certificates";
inline constexpr std::string_view kFleetHostPlatforms = "fleet.hostPlatforms";
}  // namespace settings_key

inline constexpr std::size_t kDataKeyBytes = 32;
using DataKey = std::span<const std::byte, kDataKeyBytes>;

// The data key as SQLCipher's raw-key text: x' followed by the 64 upper-case
// hexadecimal digits of the key and a closing quote (67 characters), in a
// wiping buffer of 70 bytes.
SecretBuffer vault_key_text(DataKey key);

class Store {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;
  using Status = tl::expected<void, CoreError>;

  // Opens the database, creating it when missing, brings an older schema up
  // to this build's (copying the older file into `backup_dir` first) and
  // makes sure a terminal profile exists.
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& db_path, DataKey key,
                                             const std::filesystem::path& backup_dir);

  // One keyed, checked and configured connection. The key is proved by the
  // first read of the file, before anything is written; a key that does not
  // fit says so with the file's path.
  static Result<sql::Connection> open_connection(const std::filesystem::path& db_path, DataKey key);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Settings rows -------------------------------------------------------

  // The JSON text stored under a key; none when there is no row.
  Result<std::optional<std::string>> get_setting_text(std::string_view key);
  // Stores a JSON text under a key, replacing what was there.
  Status put_setting_text(std::string_view key, std::string_view json_text);

  // The record stored under a key; none when there is no row or its text
  // does not read as a T (such a row stays until the next write).
  template <class T>
  Result<std::optional<T>> get_setting(std::string_view key) {
    auto text = get_setting_text(key);
    if (!text) return tl::unexpected(std::move(text.error()));
    if (!*text) return std::optional<T>();
    auto value = json::from_text<T>(**text);
    if (!value) return std::optional<T>();
    return std::optional<T>(std::move(*value));
  }
  // The reader of a key whose absent or unreadable value has a default.
  template <class T>
  Result<T> get_setting_or(std::string_view key, T fallback) {
    auto value = get_setting<T>(key);
    if (!value) return tl::unexpected(std::move(value.error()));
    return *value ? std::move(**value) : std::move(fallback);
  }
  // A list document: empty when absent or unreadable.
  template <class T>
  Result<std::vector<T>> settings_read_json(std::string_view key) {
    return get_setting_or<std::vector<T>>(key, {});
  }
  template <class T>
  Status put_setting(std::string_view key, const T& value) {
    return put_setting_text(key, json::to_json(value));
  }

  // The user's highlight sets (an absent or unreadable row reads as none),
  // changed by `edit` and written back in one transaction under one hold of
  // the lock, so two changes at the same moment never lose one. When `edit`
  // fails nothing is written and its error is returned. `edit` must not call
  // the store.
  using HighlightSetsEdit = std::function<Status(std::vector<HighlightSet>&)>;
  Status update_highlight_sets(const HighlightSetsEdit& edit);

  // The application settings: defaults for an absent or unreadable row, and
  // the update keys always at their built-in values.
  Result<AppSettings> load_app_settings();
  Status save_app_settings(const AppSettings& settings);

  // The passphrase of scheduled backups; none when never set or cleared.
  Result<std::optional<SecretBuffer>> load_backup_passphrase();
  // Stores the passphrase, or JSON null to clear it.
  Status save_backup_passphrase(const SecretBuffer* passphrase);

  // --- Terminal profiles ------------------------------------------------------

  // Every readable profile, the default first. A row whose JSON does not
  // read is left out with a warning in the log.
  Result<std::vector<TerminalProfile>> list_profiles();
  // Checks the profile, then stores it; saved as the default it takes the
  // mark from every other profile in the same transaction.
  Result<TerminalProfile> save_profile(const TerminalProfile& profile);
  Result<TerminalProfile> get_profile(const Uuid& id);
  // Refused for the default profile; hosts and groups that named the
  // profile go back to inheriting one.
  Status delete_profile(const Uuid& id);

  // --- Activity ------------------------------------------------------------------

  struct ActivityRow {
    std::int64_t at = 0;
    ActivityKind kind = ActivityKind::Other;
    std::optional<Uuid> host_id;
    std::optional<std::string> host_name;
    std::optional<std::string> account;
    std::string summary;
    std::optional<std::string> detail;  // compact JSON text
  };
  // Stores one entry and returns it with its new id.
  Result<ActivityEntry> insert_activity(const ActivityRow& row);
  // One page through the query's filters, newest first.
  Result<ActivityPage> query_activity(const ActivityQuery& query);
  // Deletes every entry; ids go on above the old ones. Returns the count.
  Result<std::uint64_t> clear_activity();
  // Deletes the entries recorded before `cutoff_ms`. Returns the count.
  Result<std::uint64_t> prune_activity(std::int64_t cutoff_ms);

  // inventory
  // --- Groups and hosts --------------------------------------------------------
  // The references between rows (a host's group, jump hosts, an account's
  // owner) are plain ids; the deletes below clear what names a deleted row.

  // Groups, then hosts, each in tree order (sort order, then name).
  Result<std::vector<Group>> list_groups();
  Result<std::vector<Host>> list_hosts();
  Result<Tree> load_tree();
  Result<Group> get_group(const Uuid& id);
  Result<Host> get_host(const Uuid& id);
  // A new group goes last among its parent's groups.
  Result<Group> create_group(const GroupInput& input);
  // Refuses to put a group inside itself; keeps its sort order.
  Result<Group> update_group(const Uuid& id, const GroupInput& input);
  // A new host goes last in its group. Creating or changing a host whose
  // jump-host chain (followed through inherited jump hosts too) does not end
  // changes nothing and reports why.
  Result<Host> create_host(const HostInput& input);
  Result<Host> update_host(const Uuid& id, const HostInput& input);
  // The group and its ancestors, nearest first; empty for none.
  Result<std::vector<Uuid>> group_ancestors(const std::optional<Uuid>& group_id);
  Status set_notes(const NodeRef& node, const std::optional<std::string>& notes);
  // After a restore: groups whose parent chain is broken move to the top,
  // hosts whose jump chain is broken lose their own jump host.
  Status repair_links();
  // A host with its accounts, forwards, clips, sync pairs and deployments;
  // hosts and groups that jumped through it lose that jump host.
  Status delete_host(const Uuid& id);
  // Recursive: the group, its sub-groups and all their hosts. Otherwise the
  // contents move up to the group's parent. The group's accounts go either way.
  Status delete_group(const Uuid& id, bool recursive);
  // Puts the node under `parent` (none: the top) at position `index` among
  // its new siblings, which are numbered again from 0.
  Status move_node(const NodeRef& node, const std::optional<Uuid>& parent, std::uint32_t index);
  // A copy named "{name} (copy)" with copies of the host's own accounts.
  Result<Host> duplicate_host(const Uuid& id);
  Result<EffectiveHost> effective_host(const Uuid& host_id);
  // Makes the second host the first one's own jump host (host import).
  Status merge_imported_host(const Uuid& host_id, const Uuid& jump_host_id);
  struct JumpLink {
    Uuid host_id;
    Uuid jump_host_id;
  };
  // Many links at once, as an import makes them: each host's own jump host
  // becomes the one given, link by link in order, in one transaction. The
  // tree is read and resolved once, so the cost grows with the number of
  // hosts, not with the length of their chains. A link that would make a
  // chain loop or names a missing jump host is refused (its error at the
  // link's place in the result, none for a link made) and the others are
  // made: the same links and refusals as one merge_imported_host call per
  // link, in order. Only the jump host changes; the hosts' other fields are
  // neither read back nor checked again.
  Result<std::vector<std::optional<CoreError>>> link_jump_hosts(const std::vector<JumpLink>& links);
  // Succeeds when the jump-host chain that starts at the host ends.
  friend Status check_jump_host(Store& store, const Uuid& host_id);

  // --- Accounts ----------------------------------------------------------------

  using AccountTexts = qor::AccountTexts;
  // All accounts, or those of one host or group; by sort order, then label.
  Result<std::vector<Account>> list_accounts(const std::optional<NodeRef>& owner);
  Result<Account> get_account(const Uuid& id);
  Result<Account> create_account(const AccountInput& input);
  // The owner never changes.
  Result<Account> update_account(const Uuid& id, const AccountInput& input);
  // Returns the account as it was; every reference to it is cleared.
  Result<Account> delete_account(const Uuid& id);
  // The host's own login first, then its accounts, then those of its groups,
  // nearest first, each label once.
  Result<std::vector<HostAccountView>> host_accounts(const Uuid& host_id);
  // The login to use: the host's own for none, else the chosen account's
  // entry, or for a hidden account the entry that hides it.
  Result<HostAccountView> resolve_account(const Uuid& host_id, const std::optional<Uuid>& account_id);
  // The checks of creating and changing an account (`except`: the account
  // being changed); returns the trimmed label and username.
  friend Result<AccountTexts> validate_account(Store& store, const AccountInput& input,
                                               const std::optional<Uuid>& except);

  // --- Credentials and key deployments -------------------------------------------

  struct CredentialSecret {
    std::string label;
    StoredSecret secret;
  };
  struct SecretReplacement {
    StoredSecret secret;
    CredentialKeyFields fields;
  };
  // By label, ignoring ASCII case, each with its usage count; no secrets.
  Result<std::vector<CredentialRecord>> list_credentials();
  Result<CredentialRecord> get_credential(const Uuid& id);
  Result<CredentialRecord> create_credential(std::string_view label, StoredSecret secret,
                                             const CredentialKeyFields& fields);
  // The label alone without a replacement; otherwise also the kind, the
  // secret and every key column.
  Result<CredentialRecord> update_credential(const Uuid& id, std::string_view label,
                                             std::optional<SecretReplacement> replacement);
  // The label and the secret; the column text is wiped once read.
  Result<CredentialSecret> credential_secret(const Uuid& id);
  // Hosts, groups and accounts that used it are left without a credential.
  Status delete_credential(const Uuid& id);
  Status set_credential_public_key(const Uuid& id, std::string_view public_key, std::string_view key_type,
                                   std::uint32_t key_bits);
  Status set_host_credential(const Uuid& host_id, const std::optional<Uuid>& credential_id);
  Status set_account_credential(const Uuid& account_id, const std::optional<Uuid>& credential_id);
  Status set_password_login_off(const Uuid& host_id, std::optional<std::int64_t> at);
  // A repeated deployment keeps its first time and, unless given anew, its
  // verification time and previous credential.
  Status record_key_deployment(const Uuid& credential_id, const Uuid& host_id, const std::optional<Uuid>& account_id,
                               std::string_view username, std::optional<std::int64_t> verified_at,
                               const std::optional<Uuid>& previous_credential_id);
  // Newest first; deployments on hosts that are gone are left out.
  Result<std::vector<KeyDeployment>> list_key_deployments(const std::optional<Uuid>& credential_id,
                                                          const std::optional<Uuid>& host_id);
  Status delete_key_deployment(const Uuid& credential_id, const Uuid& host_id, const std::optional<Uuid>& account_id);
  // The password a login can give sudo: its own, or the one its key replaced.
  // Never fails; any problem gives none.
  std::optional<SecretBuffer> stored_password(const Uuid& host_id, const HostAccountView& login);

  // --- Clips --------------------------------------------------------------------

  // The global clips and, with a host, that host's clips, top first.
  Result<std::vector<Clip>> list_clips(const std::optional<Uuid>& host_id);
  Result<Clip> get_clip(const Uuid& id);
  // The same text already in the scope moves to the top instead of being
  // added again; then the scope keeps only its `keep` newest unpinned clips
  // (0 taken as 1). One transaction.
  Result<Clip> capture_clip(std::string_view text, const std::optional<Uuid>& host_id, ClipSource source,
                            std::uint32_t keep);
  // Checks and completes the input; a clip moved to another scope goes to
  // the top there. Keeps the source and creation time of an existing clip.
  Result<Clip> save_clip(const std::optional<Uuid>& id, const ClipInput& input);
  // Writes the whole clip; an existing row keeps its source and creation time.
  Status restore_clip(const Clip& clip);
  // Returns the clip as it was.
  Result<Clip> delete_clip(const Uuid& id);
  // The listed clips move above every other, in the order given.
  Status reorder_clips(const std::vector<Uuid>& ids);
  // Every unpinned clip of exactly that scope; returns how many went.
  Result<std::uint64_t> clear_recent_clips(const std::optional<Uuid>& host_id);

  // --- Known hosts ------------------------------------------------------------------

  struct KnownHostKey {
    std::string key_type;
    std::string fingerprint;
  };
  struct KnownHostSummary {
    std::string host_pattern;
    std::string fingerprint;
  };
  Result<std::vector<KnownHostKey>> known_host_keys(std::string_view host_pattern);
  // False when the same fingerprint is already stored for the pattern and
  // key type (nothing is written then).
  Result<bool> save_known_host(std::string_view host_pattern, std::string_view key_type, std::string_view fingerprint,
                               std::string_view public_key, std::string_view source);
  // What adding a key from outside did. An imported file is older news than
  // a key the user already trusts, so it never replaces one.
  enum class KnownHostAdd { Added, AlreadyStored, DifferentKeyKept };
  Result<KnownHostAdd> add_known_host(std::string_view host_pattern, std::string_view key_type,
                                      std::string_view fingerprint, std::string_view public_key,
                                      std::string_view source);
  Status forget_known_host(std::string_view host_pattern);
  Result<std::vector<KnownHostRecord>> list_known_hosts();
  Result<std::vector<KnownHostSummary>> known_host_summaries();
  Status delete_known_host(const Uuid& id);

  // --- Session logging switches ---------------------------------------------------
  // A node without a row inherits the switch of the nearest group above it.

  struct NodeRefHash {
    std::size_t operator()(const NodeRef& node) const noexcept {
      return std::hash<Uuid>{}(node.id) ^ static_cast<std::size_t>(node.kind);
    }
  };
  using SessionLoggingMap = std::unordered_map<NodeRef, bool, NodeRefHash>;
  // On or off stores the node's own switch; none removes it. Nothing checks
  // that the node exists.
  Status set_session_logging(const NodeRef& node, std::optional<bool> enabled);
  // Every readable switch; rows whose key does not read are left out.
  Result<SessionLoggingMap> session_logging_map();
  // Fails only when the node itself cannot be read; trouble further up the
  // chain (a missing group, a loop) only ends the inheritance.
  Result<SessionLoggingStatus> session_logging_for(const NodeRef& node);
  // Removes switches of nodes that are gone and rows whose key does not
  // read. Returns the count removed.
  Result<std::uint64_t> prune_session_logging(const std::unordered_set<Uuid>& host_ids,
                                              const std::unordered_set<Uuid>& group_ids);

  // engine
  // The host's display name, for activity entries that name a host by id
  // only; none when no such host exists.
  Result<std::optional<std::string>> host_name(const Uuid& host_id);

 private:
  explicit Store(sql::Connection connection) : conn_(std::move(connection)) {}

  std::mutex mutex_;
  sql::Connection conn_;
};

}  // namespace qor
