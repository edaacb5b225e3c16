// The key-management methods.
#include "api/command_rows.hpp"

namespace qor::api::rows {

std::span<const Row> key_rows() {
  static constexpr Row kRows[] = {
      row(Method::ListAgentKeys),
  };
  return kRows;
}

}  // namespace qor::api::rows
