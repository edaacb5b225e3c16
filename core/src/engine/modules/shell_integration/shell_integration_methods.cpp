// Shell integration: which platform and shell a terminal session's host runs.
#include <string>
#include <utility>

#include "engine/modules/shell_integration/shell_integration_module.hpp"
#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "engine/modules/session/session_module.hpp"
#include "qor/remote/runner.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/session/session_replies.hpp"
#include "qor/shell_integration/shell_integration_requests.hpp"
#include "qor/winhost/detect.hpp"

namespace qor::methods {
namespace {

// The terminal sessions, which the integration works in.
SessionManager& sessions_in(const ShellIntegrationModule& module) {
  return module.context().service<TerminalSessions>().sessions();
}

// The platform of the session's host, detected over the pooled connection
// of the session's host and account (the answer kept on that connection
// makes repeated questions free).
asio::awaitable<tl::expected<RemotePlatform, CoreError>> shell_integration_target(ShellIntegrationModule& module,
                                                                                  const Uuid& session_id) {
  auto source = sessions_in(module).info(session_id);
  if (!source) co_return tl::unexpected(std::move(source.error()));
  auto context = module.context().ssh_context(std::nullopt);
  if (!context) co_return tl::unexpected(std::move(context.error()));
  RemoteTarget target{module.context().connection_pool(), std::move(*context), std::move(source->spec)};
  co_return co_await detect_remote_os(std::move(target));
}

asio::awaitable<Reply> get_shell_integration_info(ShellIntegrationModule& module,
                                                  api::GetShellIntegrationInfo& fields) {
  // The store is only the unlock check: nothing is read from it.
  if (auto store = module.context().store(); !store) co_return tl::unexpected(std::move(store.error()));
  const Uuid session_id = fields.session_id;
  auto platform = co_await shell_integration_target(module, session_id);
  if (!platform) co_return tl::unexpected(std::move(platform.error()));
  ShellIntegrationInfo info{session_id, platform->windows, std::string(shell_kind_name(platform->shell))};
  co_return api::Response::of(api::ResponseKind::ShellIntegrationInfo, info);
}

}  // namespace

void add_shell_integration_methods(MethodRegistry& r) {
  r.add<api::GetShellIntegrationInfo, &get_shell_integration_info>();
}

}  // namespace qor::methods
