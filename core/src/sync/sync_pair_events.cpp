#include "qor/sync/sync_pair_events.hpp"

namespace qor {

void SyncPairEvents::on_inventory_changed(const InventoryNotice& notice) {
  using Kind = InventoryNotice::Kind;
  switch (notice.kind) {
    case Kind::HostDeleted:
    case Kind::GroupDeleted:
    case Kind::AccountDeleted:
      publish_(Event(EventKind::SyncPairsChanged));
      return;
    case Kind::HostChanged:
    case Kind::SettingsChanged:
    case Kind::Restored:
      return;
  }
}

}  // namespace qor
