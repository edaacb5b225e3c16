#include "engine/modules/hostimport/hostimport_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_hostimport_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_hostimport_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<HostImportModule>(std::move(context));
}

void add_hostimport_module_methods(methods::MethodRegistry& r) {
  methods::add_hostimport_methods(r);
}

}  // namespace qor
