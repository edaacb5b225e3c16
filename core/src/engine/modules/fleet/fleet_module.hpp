#pragma once

// Fleet runs as a module: the registry of running runs; a lock that closes
// open work cancels them, and an unlock closes runs the program left
// running when it ended.

#include <memory>

#include "fleet/fleet_live.hpp"
#include "qor/fleet/fleet_registry.hpp"
#include "qor/module/module.hpp"

namespace qor {

class FleetModule final : public Module {
 public:
  // Offers its registry to the update runs, which run through it too.
  explicit FleetModule(std::shared_ptr<ModuleContext> context);

  FleetRunRegistry& registry() noexcept { return *registry_; }
  const std::shared_ptr<FleetRunRegistry>& registry_handle() const noexcept { return registry_; }
  // What its runs reach of the engine.
  const FleetRunPorts& run_ports() const noexcept { return run_ports_; }

  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void on_locking() override { registry_->cancel_all(); }

 private:
  std::shared_ptr<FleetRunRegistry> registry_ = std::make_shared<FleetRunRegistry>();
  FleetRunPorts run_ports_;
};

}  // namespace qor
