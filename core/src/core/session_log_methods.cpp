// The session-log methods.
#include "method_table.hpp"

namespace qor::methods {

void add_session_log_methods(MethodTable&) {}

}  // namespace qor::methods
