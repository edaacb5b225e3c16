#include "engine/modules/updates/updates_module.hpp"

#include "qor/fleet/fleet_registry.hpp"
#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/updates/update_platforms.hpp"
#include "updates/update_scheduler.hpp"
#include "qor/health/health_state.hpp"

namespace qor {

namespace methods {
void add_updates_methods(MethodRegistry& r);
}  // namespace methods

UpdatesModule::UpdatesModule(std::shared_ptr<ModuleContext> context) : Module(std::move(context)) {
  this->context().provide(std::shared_ptr<CheckedPlatforms>(std::make_shared<UpdateCheckPlatforms>()));
}

void UpdatesModule::start(Runtime& runtime) {
  runtime.spawn(update_schedule_task(context_handle(), registries_));
}

void UpdatesModule::on_unlocked(const std::shared_ptr<Store>& store) {
  reconcile_update_rows(context(), *registries_, *store);
}

void UpdatesModule::on_locking() {
  FleetRunRegistry& fleet = context().service<FleetRunRegistry>();
  for (const Uuid& run : registries_->run_ids()) fleet.cancel(run);
}

void UpdatesModule::on_inventory_changed(const InventoryNotice& notice) {
  if (notice.kind != InventoryNotice::Kind::Restored) return;
  if (auto store = context().store()) reconcile_update_rows(context(), *registries_, **store);
}

std::shared_ptr<Module> make_updates_module(std::shared_ptr<ModuleContext> context) {
  context->need<FleetRunRegistry>();
  context->need<HealthState>();
  return std::make_shared<UpdatesModule>(std::move(context));
}

void add_updates_module_methods(methods::MethodRegistry& r) {
  methods::add_updates_methods(r);
}

}  // namespace qor
