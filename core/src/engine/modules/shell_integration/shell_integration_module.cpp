#include "engine/modules/shell_integration/shell_integration_module.hpp"

#include "module/method_registry.hpp"
#include "engine/modules/session/session_module.hpp"
#include "qor/module/module_context.hpp"
#include "qor/sftp/sftp_sides.hpp"

namespace qor {

namespace methods {
void add_shell_integration_methods(MethodRegistry& r);
void add_enable_shell_integration_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_shell_integration_module(std::shared_ptr<ModuleContext> context) {
  context->need<TerminalSessions>();
  context->need<SftpSides>();
  return std::make_shared<ShellIntegrationModule>(std::move(context));
}

void add_shell_integration_module_methods(methods::MethodRegistry& r) {
  methods::add_shell_integration_methods(r);
  methods::add_enable_shell_integration_methods(r);
}

}  // namespace qor
