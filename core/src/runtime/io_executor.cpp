#include "qor/runtime/io_executor.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace qor {

asio::any_io_executor io_context_executor(const asio::any_io_executor& executor) {
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (const auto* plain = executor.target<IoExecutor>()) return *plain;
  return executor;
}

}  // namespace qor
