#pragma once

#include <asio/any_io_executor.hpp>

namespace qor {

// The owner loop for a connection made on `executor`: the next loop of the
// runtime whose context `executor` belongs to, or `executor` itself when
// that context is not a runtime's (a test's own io_context run by hand).
asio::any_io_executor owner_loop_for(const asio::any_io_executor& executor);

}  // namespace qor
