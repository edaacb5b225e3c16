#pragma once

// The encrypted store: the one handle on "qorvane.db", a SQLCipher database
// keyed with the vault's data key. It opens and migrates the file and keeps
// the settings text; each subsystem's row functions live in its own folder
// (`qor/<subsystem>/*_rows.hpp`) and work on the store's one connection
// through `with_connection`, under its one mutex. A row function takes the
// mutex once for its whole run and never calls another locking function
// while it holds it (the steps shared between row functions take the held
// connection instead). Long readers that must see one state of the whole
// store (exports, backups) read through `with_snapshot` on a second,
// read-only connection instead, so they never hold that mutex. All of it
// blocks on disk: callers on the runtime run it on the blocking pool.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/thread_role.hpp"
#include "qor/json/codec.hpp"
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

// The settings table's text on a held connection, for row functions that
// read and write a setting in one transaction.
sql::Result<std::optional<std::string>> read_setting_text(sql::Connection& db, std::string_view key);
sql::Status write_setting_text(sql::Connection& db, std::string_view key, std::string_view json_text);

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

  // The one connection, for the row functions each subsystem keeps in its
  // own folder: `work(sql::Connection&)` runs under the store's lock and its
  // result is returned. Inside it, call no locking method of the store (the
  // lock is not re-entrant); begin a `sql::Transaction` on the connection
  // for work that must land whole.
  template <class F>
  std::invoke_result_t<F&, sql::Connection&> with_connection(F&& work) {
    expect_off_runtime("the store's connection lock");
    std::lock_guard lock(mutex_);
    return work(conn_);
  }

  // A read that must not wait behind a long write (an import of many
  // thousand hosts holds the lock for its whole transaction): on the one
  // connection when its lock is free, else on the read-only connection,
  // which sees what was last committed. `work` only reads.
  template <class F>
  std::invoke_result_t<F&, sql::Connection&> with_reading(F&& work) {
    expect_off_runtime("the store's connection lock");
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() && reader_) return reader_->with_connection(work);
    if (!lock.owns_lock()) lock.lock();
    return work(conn_);
  }

  // A long reader's view of the store (exports and backups): `work(Store&)`
  // gets a store on a second, read-only connection of the same file and
  // runs inside one read transaction there, so every row it reads is of the
  // one state the file had at its first read, however long it reads. The
  // store's own lock is not held meanwhile: in WAL mode the main connection
  // keeps answering and committing beside the reader, and those commits stay
  // out of the snapshot. The row functions take the snapshot's store as they
  // take this one; a write through it fails. One snapshot runs at a time.
  template <class F>
  std::invoke_result_t<F&, Store&> with_snapshot(F&& work) {
    expect_off_runtime("the store's snapshot");
    if (!reader_) return work(*this);
    std::lock_guard lock(reader_mutex_);
    auto begun = reader_->with_connection([](sql::Connection& db) { return db.exec("BEGIN DEFERRED"); });
    if (!begun) return tl::unexpected(std::move(begun.error()));
    auto result = work(*reader_);
    // Nothing was written: the end only lets the next snapshot see commits.
    (void)reader_->with_connection([](sql::Connection& db) { return db.exec("ROLLBACK"); });
    return result;
  }

  // --- Settings text -------------------------------------------------------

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

 private:
  explicit Store(sql::Connection connection) : conn_(std::move(connection)) {}

  std::mutex mutex_;
  sql::Connection conn_;
  // The long readers' connection, a store of its own without a reader; its
  // mutex keeps one snapshot at a time.
  std::mutex reader_mutex_;
  std::unique_ptr<Store> reader_;
};

// One setting changed in one transaction: `edit` gets the stored text (none
// without a row) and gives the text to store, or none to leave the row as
// it is; its error leaves the row as it is and is the call's error.
using SettingTextEdit =
    std::function<tl::expected<std::optional<std::string>, CoreError>(const std::optional<std::string>& stored)>;
Store::Status edit_setting_text(Store& store, std::string_view key, const SettingTextEdit& edit);

}  // namespace qor
