#include "engine/modules/settings/settings_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_settings_methods(MethodRegistry& r);
}  // namespace methods

std::shared_ptr<Module> make_settings_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<SettingsModule>(std::move(context));
}

void add_settings_module_methods(methods::MethodRegistry& r) {
  methods::add_settings_methods(r);
}

}  // namespace qor
