#include "engine/modules/updates/updates_module.hpp"

#include "qor/fleet/fleet_registry.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/saved_host/login.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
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

namespace {

// Logins nobody watches: made from the open store with the stored
// keepalive, every question failing at once.
class ContextUnattendedLogin final : public UnattendedLogin {
 public:
  explicit ContextUnattendedLogin(std::shared_ptr<ModuleContext> context) : context_(std::move(context)) {}

  tl::expected<SshContext, CoreError> unattended_ssh_context() const override {
    auto store = context_->store();
    if (!store) return tl::unexpected(std::move(store.error()));
    return make_ssh_context(
        LoginContext{*store, context_->background_prompts(), std::nullopt, std::nullopt, context_->blocking_handle()},
        SshContext::keepalive_for(context_->settings().current()->keepalive_seconds));
  }

 private:
  std::shared_ptr<ModuleContext> context_;
};

UpdatePorts make_update_ports(const std::shared_ptr<ModuleContext>& context) {
  return UpdatePorts{fleet_run_ports(context), std::make_shared<ContextUnattendedLogin>(context),
                     context->need<HealthState>(),
                     context->need<FleetRunRegistry>()};
}

}  // namespace

UpdatesModule::UpdatesModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), ports_(make_update_ports(context_handle())) {
  this->context().provide(std::shared_ptr<CheckedPlatforms>(std::make_shared<UpdateCheckPlatforms>()));
}

void UpdatesModule::start(Runtime& runtime) {
  runtime.spawn(update_schedule_task(ports_, registries_));
}

void UpdatesModule::on_unlocked(const std::shared_ptr<Store>& store) {
  reconcile_update_rows(ports_, *registries_, *store);
}

void UpdatesModule::on_locking() {
  for (const Uuid& run : registries_->run_ids()) ports_.fleet->cancel(run);
}

void UpdatesModule::on_inventory_changed(const InventoryNotice& notice) {
  if (notice.kind != InventoryNotice::Kind::Restored) return;
  if (auto store = context().store()) reconcile_update_rows(ports_, *registries_, **store);
}

std::shared_ptr<Module> make_updates_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<UpdatesModule>(std::move(context));
}

void add_updates_module_methods(methods::MethodRegistry& r) {
  methods::add_updates_methods(r);
}

}  // namespace qor
