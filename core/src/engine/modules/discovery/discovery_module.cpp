#include "engine/modules/discovery/discovery_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_discovery_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_discovery_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<DiscoveryModule>(std::move(context));
}

void add_discovery_module_methods(methods::MethodRegistry& r) {
  methods::add_discovery_methods(r);
}

}  // namespace qor
