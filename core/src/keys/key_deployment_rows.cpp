#include "qor/keys/key_deployment_rows.hpp"

#include "qor/inventory/inventory_cleanups.hpp"

namespace qor {

void add_key_deployment_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    if (auto ok = run_for_each_id(db, "DELETE FROM key_deployments WHERE host_id=?1", removal.hosts); !ok) return ok;
    return run_for_each_id(db, "DELETE FROM key_deployments WHERE account_id=?1", removal.accounts);
  });
}

}  // namespace qor
