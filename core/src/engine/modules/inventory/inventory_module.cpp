#include "engine/modules/inventory/inventory_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_tree_methods(MethodRegistry& r);
void add_account_methods(MethodRegistry& r);
void add_credential_methods(MethodRegistry& r);
void add_known_host_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_inventory_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<InventoryModule>(std::move(context));
}

void add_inventory_module_methods(methods::MethodRegistry& r) {
  methods::add_tree_methods(r);
  methods::add_account_methods(r);
  methods::add_credential_methods(r);
  methods::add_known_host_methods(r);
}

}  // namespace qor
