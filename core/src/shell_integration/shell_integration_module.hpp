#pragma once

// Shell integration as a module: its state for a terminal, and turning it
// on through the session's own login.
// It keeps no state of its own: its handlers work through the context.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class ShellIntegrationModule final : public Module {
 public:
  using Module::Module;
};

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_shell_integration_module(std::shared_ptr<ModuleContext> context);
void add_shell_integration_module_methods(methods::MethodRegistry& r);

}  // namespace qor
