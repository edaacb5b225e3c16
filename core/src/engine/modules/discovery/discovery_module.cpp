#include "engine/modules/discovery/discovery_module.hpp"

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"

namespace qor {

DiscoveryModule::DiscoveryModule(std::shared_ptr<ModuleContext> context)
    : Module(context), runs_(DiscoveryPorts{context, context, context, context->clock_handle()}) {}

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
