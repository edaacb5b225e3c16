#pragma once

// The stored update rows: one state per host (table `update_states`, the
// state's compact JSON in `data`) and the settings a node sets (table
// `update_settings`, keyed "host:<id>" or "group:<id>"). A row whose text
// does not read is the empty state or no settings, never an error. Neither
// table names its host by a foreign key: pruning removes the rows of nodes
// that are gone.

#include <functional>
#include <unordered_map>

#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/session/session_log_rows.hpp"
#include "qor/updates/update_records.hpp"

namespace qor {

class BackupParts;

class Store;

template <class T>
using UpdateResult = tl::expected<T, CoreError>;

using UpdateStates = std::unordered_map<Uuid, HostUpdateState>;
using UpdateSettingsMap = std::unordered_map<NodeRef, UpdateSettings, NodeRefHash>;

UpdateResult<HostUpdateState> get_update_state(Store& store, const Uuid& host_id);
UpdateResult<void> put_update_state(Store& store, const Uuid& host_id, const HostUpdateState& state);
UpdateResult<UpdateStates> all_update_states(Store& store);
// Reads, changes and writes the host's row in one transaction, so two
// changes made at about the same time never undo each other. Returns the
// new state.
UpdateResult<HostUpdateState> modify_update_state(Store& store, const Uuid& host_id,
                                                  const std::function<void(HostUpdateState&)>& change);

UpdateResult<UpdateSettingsMap> all_update_settings(Store& store);
// Settings with nothing set delete the node's row.
UpdateResult<void> set_update_settings(Store& store, const NodeRef& node, const UpdateSettings& settings);

// Deletes states of hosts and settings of nodes that no longer exist, in one
// transaction. Returns the number of rows removed.
UpdateResult<std::uint64_t> prune_update_rows(Store& store);

// The per-node update settings of the nodes in the backup; reads the
// payload's groups and hosts, so it is added after the inventory.
void add_update_settings_backup_part(BackupParts& parts);

}  // namespace qor
