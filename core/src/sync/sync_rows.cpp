#include "qor/sync/sync_rows.hpp"

#include "qor/inventory/inventory_cleanups.hpp"

namespace qor {

void add_sync_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    static constexpr std::string_view kHostPairs[] = {
        "DELETE FROM sync_snapshot WHERE pair_id IN (SELECT id FROM sync_pairs WHERE host_id=?1)",
        "DELETE FROM sync_log WHERE pair_id IN (SELECT id FROM sync_pairs WHERE host_id=?1)",
        "DELETE FROM sync_pairs WHERE host_id=?1",
    };
    for (std::string_view text : kHostPairs) {
      if (auto ok = run_for_each_id(db, text, removal.hosts); !ok) return ok;
    }
    // A pair names its account inside its JSON record; clearing a deleted
    // account there needs the pair record, which comes with folder sync.
    return {};
  });
}

}  // namespace qor
