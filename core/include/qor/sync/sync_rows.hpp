#pragma once

// The folder sync tables (`sync_pairs`, with each pair's `sync_snapshot` and
// `sync_log`). Folder sync itself is not built yet; until it is, these rows
// are only ever removed, with the hosts they belong to.

namespace qor {

class InventoryCleanups;

// A deleted host's sync pairs go with it, each with its snapshot and log.
void add_sync_cleanups(InventoryCleanups& cleanups);

}  // namespace qor
