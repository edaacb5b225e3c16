#pragma once

// Steps every subsystem's row functions share: binding values to numbered
// parameters by their C++ type, running a statement, and reading rows into
// records. Each works on a connection the caller already holds (inside
// `Store::with_connection`) and takes no lock itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/store/sql.hpp"

namespace qor::sql {

template <class T>
struct is_std_optional : std::false_type {};
template <class U>
struct is_std_optional<std::optional<U>> : std::true_type {};

// One parameter, by its C++ type: ids as their 36-character text, flags as
// 0 or 1, absent optionals as NULL.
template <class T>
Status bind_one(Statement& statement, int index, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return statement.bind_flag(index, value);
  } else if constexpr (std::is_integral_v<T>) {
    return statement.bind(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return statement.bind(index, value.to_string());
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return statement.bind_null(index);
  } else if constexpr (is_std_optional<T>::value) {
    if (!value) return statement.bind_null(index);
    return bind_one(statement, index, *value);
  } else {
    return statement.bind(index, std::string_view(value));
  }
}

// Binds the values to ?1, ?2, ... in order.
template <class... Ts>
Status bind_values(Statement& statement, const Ts&... values) {
  Status status;
  [[maybe_unused]] int index = 0;
  (void)((status = bind_one(statement, ++index, values), static_cast<bool>(status)) && ...);
  return status;
}

// Runs one statement that returns no rows.
template <class... Ts>
Status run(Connection& db, std::string_view text, const Ts&... values) {
  auto statement = db.prepare(text);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = bind_values(*statement, values...); !ok) return ok;
  return statement->execute();
}

// Typed reads of one row that keep the first failure: a row is read field
// by field, then `finish` hands out the record or that failure.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  std::string text(int column) { return take(row_.text(column)); }
  std::optional<std::string> opt_text(int column) { return take(row_.opt_text(column)); }
  std::int64_t i64(int column) { return take(row_.i64(column)); }
  std::optional<std::int64_t> opt_i64(int column) { return take(row_.opt_i64(column)); }
  std::uint16_t u16(int column) { return take(row_.u16(column)); }
  std::optional<std::uint32_t> opt_u32(int column) { return take(row_.opt_u32(column)); }
  bool boolean(int column) { return take(row_.boolean(column)); }
  // Text that is no UUID reads as the nil id, or as none when optional.
  // Read in place: an id is parsed, not kept as text.
  Uuid uuid(int column) {
    const std::optional<std::string_view> text = take(row_.opt_text_view(column));
    if (!text && !error_) error_ = row_.text(column).error();  // NULL: the same failure as a text column's
    return text ? row_uuid(*text) : Uuid();
  }
  std::optional<Uuid> opt_uuid(int column) { return row_opt_uuid(take(row_.opt_text_view(column))); }

  template <class T>
  Result<T> finish(T value) {
    if (error_) return tl::unexpected(std::move(*error_));
    return Result<T>(std::move(value));
  }

 private:
  template <class T>
  T take(Result<T> read) {
    if (read) return std::move(*read);
    if (!error_) error_ = std::move(read.error());
    return T{};
  }

  const Statement& row_;
  std::optional<CoreError> error_;
};

// Every row of a query, each turned into a record by `map`.
template <class Map, class... Ts>
auto query_all(Connection& db, std::string_view text, Map&& map, const Ts&... values)
    -> Result<std::vector<typename std::invoke_result_t<Map, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const Statement&>::value_type;
  auto statement = db.prepare(text);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = bind_values(*statement, values...); !ok) return tl::unexpected(std::move(ok.error()));
  std::vector<T> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) return rows;
    auto row = map(*statement);
    if (!row) return tl::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// The first row of a query, or none.
template <class Map, class... Ts>
auto query_first(Connection& db, std::string_view text, Map&& map, const Ts&... values)
    -> Result<std::optional<typename std::invoke_result_t<Map, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const Statement&>::value_type;
  auto statement = db.prepare(text);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = bind_values(*statement, values...); !ok) return tl::unexpected(std::move(ok.error()));
  auto more = statement->step();
  if (!more) return tl::unexpected(std::move(more.error()));
  if (!*more) return std::optional<T>();
  auto row = map(*statement);
  if (!row) return tl::unexpected(std::move(row.error()));
  return std::optional<T>(std::move(*row));
}

inline Result<std::string> first_text(const Statement& row) { return row.text(0); }

}  // namespace qor::sql
