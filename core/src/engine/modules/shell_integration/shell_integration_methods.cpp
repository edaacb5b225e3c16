// Shell integration: which platform and shell a terminal session's host
// runs, and turning the folder reports on.

#include "engine/modules/shell_integration/shell_integration_module.hpp"
#include "module/method_registry.hpp"
#include "qor/shell_integration/enable_shell_integration_requests.hpp"
#include "qor/shell_integration/shell_integration_requests.hpp"

namespace qor::methods {
namespace {

asio::awaitable<Reply> get_shell_integration_info(ShellIntegrationModule& module,
                                                  api::GetShellIntegrationInfo& fields) {
  auto info = co_await module.integration().info(fields.session_id);
  if (!info) co_return tl::unexpected(std::move(info.error()));
  co_return api::Response::of(api::ResponseKind::ShellIntegrationInfo, *info);
}

asio::awaitable<Reply> enable_shell_integration(ShellIntegrationModule& module, api::EnableShellIntegration& fields) {
  auto done = co_await module.integration().enable(fields.session_id, fields.persist);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  co_return api::Response::unit();
}

}  // namespace

void add_shell_integration_methods(MethodRegistry& r) {
  r.add<api::GetShellIntegrationInfo, &get_shell_integration_info>();
  r.add<api::EnableShellIntegration, &enable_shell_integration>();
}

}  // namespace qor::methods
