#pragma once

// A thin layer over one SQLite (SQLCipher) connection: statements with
// numbered parameters, typed column reads that refuse a value of the wrong
// storage class, and transactions that roll back unless committed. Every
// failure is a `CoreError` of kind Db carrying SQLite's own message.
//
// The SQLite header stays out of this one: the handles are only declared.

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qor::sql {

template <class T>
using Result = tl::expected<T, CoreError>;
using Status = tl::expected<void, CoreError>;

class Statement;

// Owns one open connection; every Statement must be gone before it closes
// (they are, since both are scoped).
//
// Statements are kept compiled, by their SQL text: preparing one costs
// about as much as a small write, and row functions prepare theirs on every
// call. A statement handed out again comes reset with its bindings cleared;
// one prepared while the same text is still in use elsewhere is a new one.
class Connection {
 public:
  Connection() noexcept;
  explicit Connection(sqlite3* handle) noexcept;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const noexcept { return db_ != nullptr; }
  sqlite3* handle() const noexcept { return db_; }
  void close() noexcept;

  // Runs one or more statements separated by semicolons, without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const noexcept;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  // Rows changed by every INSERT, UPDATE and DELETE since the connection
  // opened: unchanged means nothing was written in between.
  std::int64_t total_changes() const noexcept;
  // True while a transaction is open on the connection.
  bool in_transaction() const noexcept;
  // Fails when no transaction is open, with the error on which SQLite ended
  // the last one itself (for instance "database or disk is full"), if it
  // did: work that goes on after a refused write checks this first, so
  // that it neither writes outside the transaction nor hides the cause.
  Status check_transaction_open() const;

  // The connection's last error as a Db error.
  CoreError last_error() const;
  // The extended result code of the last failure.
  int last_error_code() const noexcept;

 private:
  struct Cache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), held_(std::exchange(other.held_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, ... in the SQL text.
  Status bind(int index, std::int64_t value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  // A flag, stored as 0 or 1.
  Status bind_flag(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, const std::optional<std::int64_t>& value);
  Status bind_null(int index);
  int parameter_count() const noexcept;

  // Steps once: true with a row to read, false when the statement is done.
  Result<bool> step();
  // Runs a statement that returns no rows; a row is an error.
  Status execute();
  // Steps until done, dropping rows (for PRAGMA statements that answer).
  Status run_to_end();
  // Back to the start with the bindings kept.
  void reset() noexcept;

  // Typed reads of the current row's columns (numbered from 0). A value of
  // another storage class, NULL where none is allowed, a number out of
  // range or text that is not UTF-8 fails with a Db error.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  // The same text without a copy, valid until the next step or reset: for
  // a value that is parsed rather than kept.
  Result<std::optional<std::string_view>> opt_text_view(int column) const;
  Result<std::int64_t> i64(int column) const;
  Result<std::optional<std::int64_t>> opt_i64(int column) const;
  Result<std::uint32_t> u32(int column) const;
  Result<std::optional<std::uint32_t>> opt_u32(int column) const;
  Result<std::uint16_t> u16(int column) const;
  Result<std::optional<std::uint16_t>> opt_u16(int column) const;
  Result<bool> boolean(int column) const;
  bool is_null(int column) const noexcept;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* held = nullptr) noexcept : db_(db), stmt_(stmt), held_(held) {}

  Status check_column(int column) const;
  CoreError column_type_error(int column) const;
  // Finalises the statement, or gives a kept one back to its connection.
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The kept statement's in-use mark, for one the connection keeps.
  bool* held_ = nullptr;
};

// "BEGIN DEFERRED" ... "COMMIT". A transaction dropped without a successful
// commit (an early return on failure) is rolled back when the connection is
// still inside it; a failing rollback is ignored. Begun inside an open
// transaction it is a savepoint of it instead: its commit keeps its writes
// for the outer transaction to commit, and dropping it undoes only its own
// writes, so a row function that lands whole on its own also lands whole
// inside a batch of many.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  Transaction(Connection& connection, bool nested) noexcept : conn_(&connection), nested_(nested) {}
  Connection* conn_;
  bool nested_;
};

// Ids in id columns: written and bound as 36 lower-case characters, read
// from any standard UUID text. Text that is no UUID does not fail a read: a
// required id reads as the nil UUID, an optional one as none.
Uuid row_uuid(std::string_view text);
std::optional<Uuid> row_opt_uuid(std::optional<std::string_view> text);
std::optional<std::string> bind_opt_uuid(const std::optional<Uuid>& id);

}  // namespace qor::sql

namespace qor {

// Wall-clock milliseconds since the Unix epoch; 0 for a clock before 1970.
std::int64_t now_ms();

}  // namespace qor
