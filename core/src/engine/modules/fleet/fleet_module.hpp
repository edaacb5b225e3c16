#pragma once

// Fleet runs as a module: the registry of running runs; a lock that closes
// open work cancels them, and an unlock closes runs the program left
// running when it ended.

#include <memory>

#include "qor/fleet/fleet_registry.hpp"
#include "qor/module/module.hpp"

namespace qor {

class FleetModule final : public Module {
 public:
  // Offers its registry to the update runs, which run through it too.
  explicit FleetModule(std::shared_ptr<ModuleContext> context);

  FleetRunRegistry& registry() noexcept { return *registry_; }
  const std::shared_ptr<FleetRunRegistry>& registry_handle() const noexcept { return registry_; }

  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void on_locking() override { registry_->cancel_all(); }

 private:
  std::shared_ptr<FleetRunRegistry> registry_ = std::make_shared<FleetRunRegistry>();
};

// Deletes stored runs past the kept number and age, announcing them.
void prune_fleet_runs_now(const ModuleContext& context, const FleetRunRegistry& registry, Store& store);

}  // namespace qor
