#pragma once

// Host health as a module: the health entries the metrics module keeps, and
// forced certificate checks.
// It keeps no state of its own: its handlers work through the context.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class HealthModule final : public Module {
 public:
  using Module::Module;
};

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_health_module(std::shared_ptr<ModuleContext> context);
void add_health_module_methods(methods::MethodRegistry& r);

}  // namespace qor
