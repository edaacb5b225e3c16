#include "engine/modules/fleet/fleet_module.hpp"

#include "module/method_registry.hpp"
#include "qor/events/events.hpp"
#include "qor/fleet/checked_platforms.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "engine/modules/session/session_module.hpp"
#include "qor/metrics/host_platforms.hpp"

namespace qor {
namespace {

constexpr Logger kFleetLog{"qor::fleet"};

}  // namespace

FleetModule::FleetModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), run_ports_(fleet_run_ports(context_handle())) {
  this->context().provide(registry_);
}

void FleetModule::on_unlocked(const std::shared_ptr<Store>& store) {
  // Runs still registered went on across a lock; only those the program
  // left behind when it ended are closed.
  if (auto closed = cancel_interrupted_fleet_runs(*store, registry_->ids(), context().clock().system_ms()); !closed) {
    kFleetLog.warn("fleet runs: " + closed.error().message());
  }
  prune_fleet_runs_now(run_ports_, *registry_, *store);
}

namespace methods {
void add_fleet_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_fleet_module(std::shared_ptr<ModuleContext> context) {
  context->need<TerminalSessions>();
  context->need<HostPlatforms>();
  context->need<CheckedPlatforms>();
  return std::make_shared<FleetModule>(std::move(context));
}

void add_fleet_module_methods(methods::MethodRegistry& r) { methods::add_fleet_methods(r); }

}  // namespace qor
