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
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/activity/activity.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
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

 private:
  explicit Store(sql::Connection connection) : conn_(std::move(connection)) {}

  std::mutex mutex_;
  sql::Connection conn_;
};

}  // namespace qor
