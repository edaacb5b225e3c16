#include "sync/sync_module.hpp"

#include <utility>

#include "module/method_registry.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/module/module_context.hpp"
#include "qor/sync/sync_rows.hpp"

namespace qor {

void SyncModule::on_inventory_changed(const InventoryNotice& notice) {
  using Kind = InventoryNotice::Kind;
  switch (notice.kind) {
    case Kind::HostDeleted:
    case Kind::GroupDeleted:
    case Kind::AccountDeleted:
      context().publish(Event(EventKind::SyncPairsChanged));
      return;
    case Kind::HostChanged:
    case Kind::SettingsChanged:
    case Kind::Restored:
      return;
  }
}

std::shared_ptr<Module> make_sync_module(std::shared_ptr<ModuleContext> context) {
  add_sync_cleanups(context->inventory_cleanups());
  return std::make_shared<SyncModule>(std::move(context));
}

// No requests yet.
void add_sync_module_methods(methods::MethodRegistry&) {}

}  // namespace qor
