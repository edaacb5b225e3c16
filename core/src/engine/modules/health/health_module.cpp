#include "engine/modules/health/health_module.hpp"

#include "module/method_registry.hpp"
#include "qor/health/certificate_runs.hpp"
#include "qor/health/health_state.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

namespace methods {
void add_health_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_health_module(std::shared_ptr<ModuleContext> context) {
  context->need<HealthState>();
  context->need<HealthRunContext>();
  return std::make_shared<HealthModule>(std::move(context));
}

void add_health_module_methods(methods::MethodRegistry& r) {
  methods::add_health_methods(r);
}

}  // namespace qor
