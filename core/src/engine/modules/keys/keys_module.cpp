#include "engine/modules/keys/keys_module.hpp"

#include "module/method_registry.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

namespace methods {
void add_key_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_keys_module(std::shared_ptr<ModuleContext> context) {
  add_key_deployment_cleanups(context->inventory_cleanups());
  return std::make_shared<KeysModule>(std::move(context));
}

void add_keys_module_methods(methods::MethodRegistry& r) {
  methods::add_key_methods(r);
}

}  // namespace qor
