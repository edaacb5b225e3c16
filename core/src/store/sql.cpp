#include "qor/store/sql.hpp"

#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <limits>

#include "qor/base/text.hpp"

namespace qor::sql {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

CoreError error_of(sqlite3* db) { return CoreError::db(db != nullptr ? sqlite3_errmsg(db) : "out of memory"); }

CoreError error_of(sqlite3* db, int rc) {
  // Some failures (misuse, a closed handle) leave the connection's message
  // unset; the result code's own text still says what went wrong.
  if (db == nullptr || sqlite3_errcode(db) == SQLITE_OK) return CoreError::db(sqlite3_errstr(rc));
  return error_of(db);
}

// The failure on which SQLite ended an open transaction itself (a full disk,
// an I/O error, no memory). It is kept on the handle: the statement that met
// it is seldom the one that finds the transaction gone, and the commit's own
// "no transaction is active" would hide why the writes were lost.
constexpr const char* kEndedBy = "qor.transaction_ended_by";

void forget_end_cause(sqlite3* db) noexcept { sqlite3_set_clientdata(db, kEndedBy, nullptr, nullptr); }

// `error` ended the transaction when one was open before and none is now.
void note_end_cause(sqlite3* db, bool was_in_transaction, const CoreError& error) {
  if (!was_in_transaction || db == nullptr || sqlite3_get_autocommit(db) == 0) return;
  sqlite3_set_clientdata(db, kEndedBy, new CoreError(error), [](void* kept) { delete static_cast<CoreError*>(kept); });
}

CoreError failed(sqlite3* db, int rc, bool was_in_transaction) {
  CoreError error = error_of(db, rc);
  note_end_cause(db, was_in_transaction, error);
  return error;
}

}  // namespace

struct Connection::Cache {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool held = false;
  };
  // Enough for every fixed statement of the program; texts built per call
  // (lists of placeholders) past it are prepared each time.
  static constexpr std::size_t kMostKept = 256;
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept;

  void clear() noexcept {
    for (auto& [text, entry] : kept) sqlite3_finalize(entry.stmt);
    kept.clear();
  }
};

Connection::Connection() noexcept = default;
Connection::Connection(sqlite3* handle) noexcept : db_(handle) {}
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void Connection::close() noexcept {
  if (cache_) cache_->clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec wants a terminated text; the scripts are small.
  std::string text(sql);
  char* message = nullptr;
  const bool was_in_transaction = in_transaction();
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    CoreError error = CoreError::db(std::move(reason));
    note_end_cause(db_, was_in_transaction, error);
    return tl::unexpected(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  auto found = cache_->kept.find(sql);
  if (found != cache_->kept.end() && !found->second.held) {
    found->second.held = true;
    return Statement(db_, found->second.stmt, &found->second.held);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return tl::unexpected(error_of(db_, rc));
  }
  if (stmt == nullptr) return tl::unexpected(CoreError::db("the statement is empty"));
  if (found == cache_->kept.end() && cache_->kept.size() < Cache::kMostKept) {
    auto& kept = cache_->kept[std::string(sql)];
    kept = Cache::Kept{stmt, true};
    return Statement(db_, stmt, &kept.held);
  }
  return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const noexcept { return sqlite3_total_changes64(db_); }
bool Connection::in_transaction() const noexcept { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
CoreError Connection::last_error() const { return error_of(db_); }

Status Connection::check_transaction_open() const {
  if (in_transaction()) return {};
  if (db_ != nullptr) {
    if (const auto* cause = static_cast<const CoreError*>(sqlite3_get_clientdata(db_, kEndedBy))) {
      return tl::unexpected(*cause);
    }
  }
  return tl::unexpected(CoreError::db("the transaction has already ended"));
}
int Connection::last_error_code() const noexcept { return sqlite3_extended_errcode(db_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    held_ = std::exchange(other.held_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (held_ == nullptr) {
    sqlite3_finalize(stmt_);
  } else if (stmt_ != nullptr) {
    // Reset now: a statement left part-way through its rows would hold
    // its read open until it is used again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *held_ = false;
  }
  stmt_ = nullptr;
  held_ = nullptr;
}

Status Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return tl::unexpected(error_of(db_, rc));
  return {};
}

Status Statement::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return tl::unexpected(error_of(db_, rc));
  return {};
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Status Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Status Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return tl::unexpected(error_of(db_, rc));
  return {};
}

int Statement::parameter_count() const noexcept { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  const bool was_in_transaction = sqlite3_get_autocommit(db_) == 0;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(failed(db_, rc, was_in_transaction));
}

Status Statement::execute() {
  auto row = step();
  if (!row) return tl::unexpected(std::move(row.error()));
  if (*row) return tl::unexpected(CoreError::db("the statement returned a row where none was expected"));
  return {};
}

Status Statement::run_to_end() {
  for (;;) {
    auto row = step();
    if (!row) return tl::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() noexcept { sqlite3_reset(stmt_); }

Status Statement::check_column(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return tl::unexpected(CoreError::db("invalid column index: " + std::to_string(column)));
  }
  return {};
}

CoreError Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return CoreError::db("invalid column type " + std::string(storage_class_name(sqlite3_column_type(stmt_, column))) +
                       " at index: " + std::to_string(column) + ", name: " + (name != nullptr ? name : ""));
}

bool Statement::is_null(int column) const noexcept { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::optional<std::string_view>> Statement::opt_text_view(int column) const {
  if (auto ok = check_column(column); !ok) return tl::unexpected(std::move(ok.error()));
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return tl::unexpected(column_type_error(column));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string_view text(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(text)) {
    return tl::unexpected(CoreError::db("invalid UTF-8 text at index: " + std::to_string(column)));
  }
  return std::optional<std::string_view>(text);
}

Result<std::optional<std::string>> Statement::opt_text(int column) const {
  auto text = opt_text_view(column);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

Result<std::string> Statement::text(int column) const {
  auto value = opt_text(column);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (!*value) return tl::unexpected(column_type_error(column));
  return std::move(**value);
}

Result<std::optional<std::int64_t>> Statement::opt_i64(int column) const {
  if (auto ok = check_column(column); !ok) return tl::unexpected(std::move(ok.error()));
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return tl::unexpected(column_type_error(column));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::int64_t> Statement::i64(int column) const {
  auto value = opt_i64(column);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (!*value) return tl::unexpected(column_type_error(column));
  return **value;
}

namespace {

template <class U>
Result<std::optional<U>> narrow(Result<std::optional<std::int64_t>> value, int column) {
  if (!value) return tl::unexpected(std::move(value.error()));
  if (!*value) return std::optional<U>();
  std::int64_t n = **value;
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) {
    return tl::unexpected(CoreError::db("integral value out of range at index " + std::to_string(column) + ": " +
                                        std::to_string(n)));
  }
  return std::optional<U>(static_cast<U>(n));
}

}  // namespace

Result<std::optional<std::uint32_t>> Statement::opt_u32(int column) const {
  return narrow<std::uint32_t>(opt_i64(column), column);
}

Result<std::uint32_t> Statement::u32(int column) const {
  auto value = opt_u32(column);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (!*value) return tl::unexpected(column_type_error(column));
  return **value;
}

Result<std::optional<std::uint16_t>> Statement::opt_u16(int column) const {
  return narrow<std::uint16_t>(opt_i64(column), column);
}

Result<std::uint16_t> Statement::u16(int column) const {
  auto value = opt_u16(column);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (!*value) return tl::unexpected(column_type_error(column));
  return **value;
}

Result<bool> Statement::boolean(int column) const {
  auto value = i64(column);
  if (!value) return tl::unexpected(std::move(value.error()));
  return *value != 0;
}

Result<Transaction> Transaction::begin(Connection& connection) {
  // Savepoints of one name nest: each release or rollback names the
  // innermost one.
  const bool nested = connection.in_transaction();
  if (!nested) forget_end_cause(connection.handle());
  if (auto ok = connection.exec(nested ? "SAVEPOINT qor_nested" : "BEGIN DEFERRED"); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  return Transaction(connection, nested);
}

Transaction::~Transaction() {
  if (conn_ == nullptr || !conn_->in_transaction()) return;
  (void)conn_->exec(nested_ ? "ROLLBACK TO qor_nested; RELEASE qor_nested" : "ROLLBACK");
}

Status Transaction::commit() {
  // Ended by SQLite on a failure: that failure is why nothing lands.
  if (auto open = conn_->check_transaction_open(); !open) return open;
  if (auto ok = conn_->exec(nested_ ? "RELEASE qor_nested" : "COMMIT"); !ok) return ok;  // the destructor rolls back
  conn_ = nullptr;
  return {};
}

Uuid row_uuid(std::string_view text) {
  auto id = Uuid::parse(text);
  return id ? *id : Uuid();
}

std::optional<Uuid> row_opt_uuid(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::string> bind_opt_uuid(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace qor::sql

namespace qor {

std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace qor
