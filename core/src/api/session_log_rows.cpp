// The session-log settings, switch and per-session log methods.
#include "api/command_rows.hpp"
#include "qor/api/methods_session_log.hpp"

namespace qor::api::rows {

std::span<const Row> session_log_rows() {
  static constexpr Row kRows[] = {
      row(Method::GetSessionLogSettings), row<SetSessionLogSettings>(), row<GetSessionLogging>(),
      row<SetSessionLogging>(),           row<SetSessionLogActive>(),
  };
  return kRows;
}

}  // namespace qor::api::rows
