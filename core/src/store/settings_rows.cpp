#include "qor/json/record_impl.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE key=?1";
constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (key,value) VALUES (?1,?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value=excluded.value";
constexpr std::string_view kSelectApp = "SELECT value FROM settings WHERE key='app'";
constexpr std::string_view kUpsertApp =
    "INSERT INTO settings (key,value) VALUES ('app',?1)\n"
    "             ON CONFLICT(key) DO UPDATE SET value=excluded.value";

// The value of one settings row; none without a row or with NULL.
sql::Result<std::optional<std::string>> read_value(sql::Statement& statement) {
  auto row = statement.step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return statement.opt_text(0);
}

sql::Result<std::optional<std::string>> select_setting(sql::Connection& db, std::string_view key) {
  auto statement = db.prepare(kSelectSetting);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, key); !ok) return tl::unexpected(std::move(ok.error()));
  return read_value(*statement);
}

sql::Status upsert_setting(sql::Connection& db, std::string_view key, std::string_view json_text) {
  auto statement = db.prepare(kUpsertSetting);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, key); !ok) return ok;
  if (auto ok = statement->bind(2, json_text); !ok) return ok;
  return statement->execute();
}

}  // namespace

Store::Result<std::optional<std::string>> Store::get_setting_text(std::string_view key) {
  std::lock_guard lock(mutex_);
  return select_setting(conn_, key);
}

Store::Status Store::put_setting_text(std::string_view key, std::string_view json_text) {
  std::lock_guard lock(mutex_);
  return upsert_setting(conn_, key, json_text);
}

Store::Status Store::update_highlight_sets(const HighlightSetsEdit& edit) {
  std::lock_guard lock(mutex_);
  auto transaction = sql::Transaction::begin(conn_);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  auto text = select_setting(conn_, settings_key::kHighlightSets);
  if (!text) return tl::unexpected(std::move(text.error()));
  std::vector<HighlightSet> sets;
  if (*text) {
    if (auto read = json::from_text<std::vector<HighlightSet>>(**text)) sets = std::move(*read);
  }
  if (auto edited = edit(sets); !edited) return edited;
  if (auto written = upsert_setting(conn_, settings_key::kHighlightSets, json::to_json(sets)); !written) {
    return written;
  }
  return transaction->commit();
}

Store::Result<AppSettings> Store::load_app_settings() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    auto statement = conn_.prepare(kSelectApp);
    if (!statement) return tl::unexpected(std::move(statement.error()));
    auto value = read_value(*statement);
    if (!value) return tl::unexpected(std::move(value.error()));
    text = std::move(*value);
  }
  AppSettings settings;
  if (text) {
    // A row that does not read gives the whole default record, silently;
    // the next save replaces it.
    if (auto read = json::from_text<AppSettings>(*text)) settings = std::move(*read);
  }
  reset_fixed_update_keys(settings);
  return settings;
}

Store::Status Store::save_app_settings(const AppSettings& settings) {
  AppSettings stored = settings;
  reset_fixed_update_keys(stored);
  if (stored.update_check_interval_hours == 0) {
    return tl::unexpected(CoreError::invalid_input("the update interval must be at least 1 hour"));
  }
  const std::string text = json::to_json(stored);
  std::lock_guard lock(mutex_);
  auto statement = conn_.prepare(kUpsertApp);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, text); !ok) return ok;
  return statement->execute();
}

Store::Result<std::optional<SecretBuffer>> Store::load_backup_passphrase() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    auto value = select_setting(conn_, settings_key::kBackupPassphrase);
    if (!value) return tl::unexpected(std::move(value.error()));
    text = std::move(*value);
  }
  if (!text) return std::optional<SecretBuffer>();
  auto passphrase = json::from_text<std::optional<SecretBuffer>>(*text);
  secure_wipe(*text);
  if (!passphrase) return std::optional<SecretBuffer>();
  return std::move(*passphrase);
}

Store::Status Store::save_backup_passphrase(const SecretBuffer* passphrase) {
  std::string text;
  if (passphrase == nullptr) {
    text = "null";
  } else {
    // Room for the worst case of escaping, so the text never moves and
    // leaves a copy of the passphrase behind in freed memory.
    text.reserve(passphrase->size() * 6 + 2);
    json::Writer out(text);
    out.string(passphrase->view());
  }
  std::lock_guard lock(mutex_);
  auto stored = upsert_setting(conn_, settings_key::kBackupPassphrase, text);
  secure_wipe(text);
  return stored;
}

}  // namespace qor
