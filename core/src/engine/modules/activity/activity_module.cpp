#include "engine/modules/activity/activity_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_activity_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_activity_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<ActivityModule>(std::move(context));
}

void add_activity_module_methods(methods::MethodRegistry& r) {
  methods::add_activity_methods(r);
}

}  // namespace qor
