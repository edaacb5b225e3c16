#pragma once

// The activity history as a module: listing and clearing it, and the page's
// sign that the user is active.
// It keeps no state of its own: its handlers work through the context.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class ActivityModule final : public Module {
 public:
  using Module::Module;
};

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_activity_module(std::shared_ptr<ModuleContext> context);
void add_activity_module_methods(methods::MethodRegistry& r);

}  // namespace qor
