#pragma once

// Until folder sync runs, the sync tables' part in the engine: a deletion of
// hosts, groups or accounts may have taken sync pairs or cleared their
// account, so the page is told to read its sync pairs again
// ("syncPairsChanged"). Registered at the engine's sync place; the folder
// sync manager takes this over when it comes.

#include <functional>
#include <utility>

#include "qor/engine/subsystem.hpp"
#include "qor/events/events.hpp"

namespace qor {

class SyncPairEvents final : public EngineSubsystem {
 public:
  // `publish` puts an event on the engine's bus, from any thread.
  explicit SyncPairEvents(std::function<void(Event)> publish) : publish_(std::move(publish)) {}

  void on_inventory_changed(const InventoryNotice& notice) override;

 private:
  std::function<void(Event)> publish_;
};

}  // namespace qor
