#include "engine/modules/health/health_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_health_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_health_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<HealthModule>(std::move(context));
}

void add_health_module_methods(methods::MethodRegistry& r) {
  methods::add_health_methods(r);
}

}  // namespace qor
