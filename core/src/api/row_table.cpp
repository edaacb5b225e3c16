// The rows of every area in one table, indexed by method.
#include <cassert>

#include "api/command_rows.hpp"

namespace qor::api::rows {
namespace {

struct Table {
  std::array<Row, kMethodCount> rows{};
  std::array<bool, kMethodCount> present{};
};

Table build() {
  Table table;
  for (const AreaRows area : kAreas) {
    for (const Row& row : area()) {
      const auto index = static_cast<std::size_t>(row.method);
      assert(!table.present[index] && "one row per method");
      table.rows[index] = row;
      table.present[index] = true;
    }
  }
  return table;
}

}  // namespace

const Row* find_row(Method method) noexcept {
  static const Table table = build();
  const auto index = static_cast<std::size_t>(method);
  return table.present[index] ? &table.rows[index] : nullptr;
}

}  // namespace qor::api::rows
