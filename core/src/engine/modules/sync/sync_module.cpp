#include "engine/modules/sync/sync_module.hpp"

#include <utility>

#include "module/method_registry.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/sync/sync_manager.hpp"
#include "qor/sync/sync_rows.hpp"

namespace qor {
namespace {

using Context = std::shared_ptr<ModuleContext>;

// A pair's login never asks: its questions go to the registry that fails
// every one at once, so a pair needing a password waits for a terminal.
class PairLogins final : public SyncLogins {
 public:
  explicit PairLogins(Context context) : context_(std::move(context)) {}

  tl::expected<SyncConnectPlan, CoreError> resolve(const Uuid& host,
                                                   const std::optional<Uuid>& account) const override {
    // Held for the call: a runner aborted as the engine goes may still be here.
    const auto engine = context_->hold();
    if (!engine) return tl::unexpected(CoreError::internal("core stopped"));
    auto store = context_->store();
    if (!store) return tl::unexpected(std::move(store.error()));
    auto settings = load_app_settings(**store);
    if (!settings) return tl::unexpected(std::move(settings.error()));
    auto resolved = resolve_jump_chain(**store, host, account);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    const auto keepalive = std::max(SshContext::keepalive_for(settings->keepalive_seconds), std::chrono::seconds(5));
    SshContext ssh = make_ssh_context(
        LoginContext{*store, context_->background_prompts(), std::nullopt, std::nullopt, context_->blocking_handle()},
        keepalive);
    return SyncConnectPlan{std::move(resolved->spec), std::move(ssh)};
  }

 private:
  Context context_;
};

std::shared_ptr<SyncManager> make_sync_manager(const Context& context) {
  return std::make_shared<SyncManager>(SyncPorts{context, context, context, std::make_shared<PairLogins>(context),
                                                 context->clock_handle(), context->blocking_handle()});
}

}  // namespace

SyncModule::SyncModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), manager_(make_sync_manager(context_handle())) {}

SyncModule::~SyncModule() { manager_->shutdown(); }

void SyncModule::start(Runtime& runtime) {
  runtime.spawn(SyncManager::timer_task(manager_));
}

void SyncModule::on_unlocked(const std::shared_ptr<Store>&) { manager_->wake(); }

void SyncModule::on_locking() { manager_->stop_all(); }

void SyncModule::on_inventory_changed(const InventoryNotice& notice) {
  using Kind = InventoryNotice::Kind;
  switch (notice.kind) {
    case Kind::HostDeleted:
    case Kind::GroupDeleted:
    case Kind::AccountDeleted:
      // A deletion may have taken pairs or cleared their account.
      context().publish(Event(EventKind::SyncPairsChanged));
      manager_->wake();
      return;
    case Kind::Restoring:
      // A runner keeps the record and the first-run flag it started with,
      // and the restore deletes the snapshot under it: left running, its
      // next scan would apply a plan to folders the restored pair never
      // compared. The pass after the write starts runners on the records
      // as restored (the periodic one, should the write fail).
      manager_->stop_all();
      return;
    case Kind::SettingsChanged:
    case Kind::Restored:
      manager_->wake();
      return;
    case Kind::HostChanged:
      return;
  }
}

namespace methods {
void add_sync_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_sync_module(std::shared_ptr<ModuleContext> context) {
  add_sync_cleanups(context->inventory_cleanups());
  return std::make_shared<SyncModule>(std::move(context));
}

void add_sync_module_methods(methods::MethodRegistry& r) { methods::add_sync_methods(r); }

}  // namespace qor
