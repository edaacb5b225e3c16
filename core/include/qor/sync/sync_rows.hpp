#pragma once

// The folder sync tables: `sync_pairs` (each pair's JSON text), each pair's
// `sync_snapshot` rows and its `sync_log`, read and written on the store's
// one connection.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/sync/sync_planner.hpp"
#include "qor/sync/sync_records.hpp"

namespace qor {

class BackupParts;
class InventoryCleanups;
class Store;

// The newest rows a pair's log keeps.
inline constexpr std::uint32_t kSyncLogKeep = 2000;

// In storage order; a row whose text does not read is left out.
tl::expected<std::vector<SyncPair>, CoreError> list_sync_pairs(Store& store);
// NotFound "sync pair"; a damaged row is Internal "serialisation: ...".
tl::expected<SyncPair, CoreError> get_sync_pair(Store& store, const Uuid& id);
// Writes the pair as it is; a new one goes after every other pair.
tl::expected<void, CoreError> put_sync_pair(Store& store, const SyncPair& pair);

// Saves a pair from the editor, in one transaction: a new pair (nil id)
// gets an id and starts uninitialised; an existing one starts over (not
// initialised, snapshot cleared) when its host, folders or direction
// changed, and keeps its stored flag otherwise. The client's flag is never
// used. NotFound "sync pair" for an id that is not stored.
tl::expected<SyncPair, CoreError> store_sync_pair(Store& store, SyncPair pair);

// Where a runner's write comes from: the pair record the runner planned
// from, and whether the runner still runs (none: not asked). Every write of
// a runner checks both in its own transaction, under the store's lock, and
// changes nothing and gives false when either no longer holds: a save or a
// restore replaced the record while the runner went on, or the runner was
// stopped, which a restore does before it writes (so no write of a runner
// it stopped lands after the restore, whichever record the restore wrote).
struct SyncRunnerWrite {
  SyncPair planned;
  std::function<bool()> running;
};

// Marks the pair initialised after its first run; false, with the pair left
// as stored, when the write does not stand (see SyncRunnerWrite).
tl::expected<bool, CoreError> mark_sync_pair_initialized(Store& store, const SyncRunnerWrite& writer);

// The pair with its snapshot and log, in one transaction.
tl::expected<void, CoreError> delete_sync_pair(Store& store, const Uuid& id);

tl::expected<SnapshotMap, CoreError> load_sync_snapshot(Store& store, const Uuid& pair_id);
tl::expected<void, CoreError> put_sync_snapshot_entry(Store& store, const Uuid& pair_id, const SyncSnapshotEntry& entry);

// One snapshot change of a plan's application: the row to store, or only
// its path when the row goes.
struct SyncSnapshotChange {
  SyncSnapshotEntry row;
  bool remove = false;
};

// What a run did since its last write, in one transaction: the snapshot
// changes in order, then the log rows, then the log's trim. False, with
// nothing written, when the write does not stand (see SyncRunnerWrite).
tl::expected<bool, CoreError> write_sync_progress(Store& store, const SyncRunnerWrite& writer,
                                                  const std::vector<SyncSnapshotChange>& changes,
                                                  const std::vector<SyncLogEntry>& entries);

// Appends and trims the pair's log to its newest kSyncLogKeep rows.
tl::expected<void, CoreError> append_sync_log(Store& store, const Uuid& pair_id, const SyncLogEntry& entry);
// Newest first; `limit` raised to 1 and lowered to kSyncLogKeep.
tl::expected<std::vector<SyncLogEntry>, CoreError> sync_log(Store& store, const Uuid& pair_id, std::uint32_t limit);

// A deleted host's sync pairs go with it, each with its snapshot and log;
// a pair whose account is deleted logs in with its host's own login again.
void add_sync_cleanups(InventoryCleanups& cleanups);

// The pairs without their snapshots and logs; pairs go with their host.
void add_sync_backup_part(BackupParts& parts);

}  // namespace qor
