#include "updates/updates_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_updates_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_updates_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<UpdatesModule>(std::move(context));
}

void add_updates_module_methods(methods::MethodRegistry& r) {
  methods::add_updates_methods(r);
}

}  // namespace qor
