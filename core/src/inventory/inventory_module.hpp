#pragma once

// The inventory as a module: the tree of groups and hosts with their notes,
// accounts, credentials and known hosts.
// It keeps no state of its own: its handlers work through the context.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class InventoryModule final : public Module {
 public:
  using Module::Module;
};

namespace methods {
class MethodRegistry;
}
// The module's line in the engine's list builds it and registers its methods.
std::shared_ptr<Module> make_inventory_module(std::shared_ptr<ModuleContext> context);
void add_inventory_module_methods(methods::MethodRegistry& r);

}  // namespace qor
