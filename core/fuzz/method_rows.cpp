// The decoder's rows for the fuzz build: one per method registration in the
// engine's method files, read from their text at configure time. A method
// without a registration is refused while decoding, as in the program.
#include <array>
#include <cstddef>

#include "module/command_rows.hpp"
#include "rows_of_registrations.hpp"

namespace qor::api::rows {
namespace {

struct Table {
  std::array<Row, kMethodCount> rows{};
  std::array<bool, kMethodCount> served{};

  Table() {
    for (const Row& row : kRowsOfRegistrations) {
      const auto index = static_cast<std::size_t>(row.method);
      rows[index] = row;
      served[index] = true;
    }
  }
};

}  // namespace

const Row* find_row(Method method) noexcept {
  static const Table table;
  const auto index = static_cast<std::size_t>(method);
  return table.served[index] ? &table.rows[index] : nullptr;
}

}  // namespace qor::api::rows
