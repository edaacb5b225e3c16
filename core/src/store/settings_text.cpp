// The settings table: one JSON text per key. The store keeps the text;
// each subsystem reads its own records out of it.

#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE key=?1";
constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (key,value) VALUES (?1,?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value=excluded.value";

// The value of one settings row; none without a row or with NULL.
sql::Result<std::optional<std::string>> read_value(sql::Statement& statement) {
  auto row = statement.step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return statement.opt_text(0);
}

}  // namespace

sql::Result<std::optional<std::string>> read_setting_text(sql::Connection& db, std::string_view key) {
  auto statement = db.prepare(kSelectSetting);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, key); !ok) return tl::unexpected(std::move(ok.error()));
  return read_value(*statement);
}

sql::Status write_setting_text(sql::Connection& db, std::string_view key, std::string_view json_text) {
  auto statement = db.prepare(kUpsertSetting);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, key); !ok) return ok;
  if (auto ok = statement->bind(2, json_text); !ok) return ok;
  return statement->execute();
}

Store::Result<std::optional<std::string>> Store::get_setting_text(std::string_view key) {
  expect_off_runtime("the store's connection lock (a settings read)");
  std::lock_guard lock(mutex_);
  return read_setting_text(conn_, key);
}

Store::Status Store::put_setting_text(std::string_view key, std::string_view json_text) {
  expect_off_runtime("the store's connection lock (a settings write)");
  std::lock_guard lock(mutex_);
  return write_setting_text(conn_, key, json_text);
}

Store::Status edit_setting_text(Store& store, std::string_view key, const SettingTextEdit& edit) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto stored = read_setting_text(db, key);
    if (!stored) return tl::unexpected(std::move(stored.error()));
    auto edited = edit(*stored);
    if (!edited) return tl::unexpected(std::move(edited.error()));
    if (!*edited) return {};
    if (auto written = write_setting_text(db, key, **edited); !written) return written;
    return transaction->commit();
  });
}

}  // namespace qor
