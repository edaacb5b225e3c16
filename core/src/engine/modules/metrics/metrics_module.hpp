#pragma once

// Monitoring as a module: the metrics hub (it stops every monitor on lock and
// follows inventory changes) with the health state hanging off it, and the
// hub's scheduler and the periodic certificate run, started with the
// engine's background tasks. It offers the others the health state, what a
// certificate run needs, and the platforms its samples saw.

#include <memory>

#include "qor/health/certificate_runs.hpp"
#include "qor/module/module.hpp"

namespace qor {

class HealthState;
class MetricsHub;

class MetricsModule final : public Module {
 public:
  explicit MetricsModule(std::shared_ptr<ModuleContext> context);

  MetricsHub& hub() const noexcept { return *hub_; }
  const std::shared_ptr<HealthState>& health() const noexcept;
  // What a certificate run needs: the store through the context, the health
  // state, the clock and the blocking pool.
  HealthRunContext health_context() const;

  void start(Runtime& runtime) override;
  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void on_locked() override;
  void on_inventory_changed(const InventoryNotice& notice) override;

 private:
  std::shared_ptr<MetricsHub> hub_;
};

}  // namespace qor
