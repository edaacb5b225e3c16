#pragma once

// Folder sync as a module. Until folder sync runs, its part in the engine is
// its tables': their rows go with deleted hosts and accounts, and a deletion
// of hosts, groups or accounts may have taken sync pairs or cleared their
// account, so the page is told to read its sync pairs again
// ("syncPairsChanged").

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class SyncModule final : public Module {
 public:
  using Module::Module;

  void on_inventory_changed(const InventoryNotice& notice) override;
};

}  // namespace qor
