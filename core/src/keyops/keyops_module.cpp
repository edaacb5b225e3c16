#include "keyops/keyops_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

std::shared_ptr<Module> make_keyops_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<KeyopsModule>(std::move(context));
}

// Deployment, rotation and the password switch register here as they come.
void add_keyops_module_methods(methods::MethodRegistry&) {}

}  // namespace qor
