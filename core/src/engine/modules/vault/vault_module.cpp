#include "engine/modules/vault/vault_module.hpp"

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

VaultModule::VaultModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), vault_(this->context().service<VaultControl>()) {}

namespace methods {
void add_vault_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_vault_module(std::shared_ptr<ModuleContext> context) {
  context->need<VaultControl>();
  return std::make_shared<VaultModule>(std::move(context));
}
void add_vault_module_methods(methods::MethodRegistry& r) { methods::add_vault_methods(r); }

}  // namespace qor
