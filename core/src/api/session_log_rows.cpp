// The session-log methods.
#include "api/command_rows.hpp"

namespace qor::api::rows {

std::span<const Row> session_log_rows() { return {}; }

}  // namespace qor::api::rows
