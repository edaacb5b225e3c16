#include "engine/modules/keyops/keyops_module.hpp"

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

namespace methods {
void add_keyops_methods(MethodRegistry& r);
void add_credential_health_methods(MethodRegistry& r);
}  // namespace methods

KeyopsModule::KeyopsModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), run_ports_(keyops_run::key_run_ports(context_handle())) {
  this->context().provide(lock_);
}

std::shared_ptr<Module> make_keyops_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<KeyopsModule>(std::move(context));
}

void add_keyops_module_methods(methods::MethodRegistry& r) {
  methods::add_keyops_methods(r);
  methods::add_credential_health_methods(r);
}

}  // namespace qor
