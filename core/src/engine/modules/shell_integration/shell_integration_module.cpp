#include "engine/modules/shell_integration/shell_integration_module.hpp"

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/session/terminal_sessions.hpp"
#include "qor/sftp/sftp_sides.hpp"

namespace qor {
namespace {

ShellIntegrationPorts ports_of(const std::shared_ptr<ModuleContext>& context) {
  return ShellIntegrationPorts{context, context, context->service_handle<TerminalSessions>(),
                               context->service_handle<SftpSides>()};
}

}  // namespace

ShellIntegrationModule::ShellIntegrationModule(std::shared_ptr<ModuleContext> context)
    : Module(context), integration_(ports_of(context)) {}

namespace methods {
void add_shell_integration_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_shell_integration_module(std::shared_ptr<ModuleContext> context) {
  context->need<TerminalSessions>();
  context->need<SftpSides>();
  return std::make_shared<ShellIntegrationModule>(std::move(context));
}

void add_shell_integration_module_methods(methods::MethodRegistry& r) { methods::add_shell_integration_methods(r); }

}  // namespace qor
