// The prompt and highlight-set methods.
#include "api/command_rows.hpp"
#include "qor/api/methods_session.hpp"

namespace qor::api::rows {

std::span<const Row> session_rows() {
  static constexpr Row kRows[] = {
      row<RespondPrompt>(),
      row(Method::ListHighlightSets),
      row<SaveHighlightSet>(),
      row<DeleteHighlightSet>(),
      row(Method::ListPendingPrompts),
  };
  return kRows;
}

}  // namespace qor::api::rows
