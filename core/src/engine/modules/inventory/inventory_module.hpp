#pragma once

// The inventory as a module: the tree of groups and hosts with their notes,
// accounts, credentials and known hosts.

#include "qor/module/plain_module.hpp"

namespace qor {

using InventoryModule = PlainModule<struct InventoryModuleTag>;

}  // namespace qor
