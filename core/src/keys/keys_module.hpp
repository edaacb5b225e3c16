#pragma once

// Credentials made from keys, as a module.
// It keeps no state of its own: its handlers work through the context.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class KeysModule final : public Module {
 public:
  using Module::Module;
};

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_keys_module(std::shared_ptr<ModuleContext> context);
void add_keys_module_methods(methods::MethodRegistry& r);

}  // namespace qor
