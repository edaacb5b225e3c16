// The terminal-session, connection-test, prompt and highlight-set methods.
#include "api/command_rows.hpp"
#include "qor/api/methods_session.hpp"

namespace qor::api::rows {

std::span<const Row> session_rows() {
  static constexpr Row kRows[] = {
      row<OpenSession>(),
      row<DuplicateSession>(),
      row<CloseSession>(),
      row<ReconnectSession>(),
      row(Method::ListSessions),
      row<SessionInput>(),
      row<ResizeSession>(),
      row<SetSessionPaused>(),
      row<TestConnection>(),
      row<RespondPrompt>(),
      row(Method::ListHighlightSets),
      row<SaveHighlightSet>(),
      row<DeleteHighlightSet>(),
      row(Method::ListPendingPrompts),
  };
  return kRows;
}

}  // namespace qor::api::rows
