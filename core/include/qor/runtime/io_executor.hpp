#pragma once

#include <asio/any_io_executor.hpp>

namespace qor {

// The io_context behind an executor (a strand gives its context), so that
// the tasks and connections made with it get strands of their own.
asio::any_io_executor io_context_executor(const asio::any_io_executor& executor);

}  // namespace qor
