#pragma once

// Groups and hosts of the inventory tree. Each call takes the store's lock
// once; work that changes several rows lands whole in one transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/group.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/store/store.hpp"

namespace qor {

// The references between rows (a host's group, jump hosts, an account's
// owner) are plain ids; the deletes below clear what names a deleted row.

// Groups, then hosts, each in tree order (sort order, then name).
Store::Result<std::vector<Group>> list_groups(Store& store);
Store::Result<std::vector<Host>> list_hosts(Store& store);
Store::Result<Tree> load_tree(Store& store);
Store::Result<Group> get_group(Store& store, const Uuid& id);
Store::Result<Host> get_host(Store& store, const Uuid& id);
// A new group goes last among its parent's groups.
Store::Result<Group> create_group(Store& store, const GroupInput& input);
// Refuses to put a group inside itself; keeps its sort order.
Store::Result<Group> update_group(Store& store, const Uuid& id, const GroupInput& input);
// A new host goes last in its group. Creating or changing a host whose
// jump-host chain (followed through inherited jump hosts too) does not end
// changes nothing and reports why.
Store::Result<Host> create_host(Store& store, const HostInput& input);
Store::Result<Host> update_host(Store& store, const Uuid& id, const HostInput& input);
// The group and its ancestors, nearest first; empty for none.
Store::Result<std::vector<Uuid>> group_ancestors(Store& store, const std::optional<Uuid>& group_id);
Store::Status set_notes(Store& store, const NodeRef& node, const std::optional<std::string>& notes);
// After a restore: groups whose parent chain is broken move to the top,
// hosts whose jump chain is broken lose their own jump host.
Store::Status repair_links(Store& store);
// A host with its accounts; hosts and groups that jumped through it lose
// that jump host. Every step of `cleanups` runs first, in the same
// transaction, for the other subsystems' rows about the host and accounts.
Store::Status delete_host(Store& store, const Uuid& id, const InventoryCleanups& cleanups);
// Recursive: the group, its sub-groups and all their hosts. Otherwise the
// contents move up to the group's parent. The group's accounts go either
// way. As for a host, `cleanups` run first for everything that goes.
Store::Status delete_group(Store& store, const Uuid& id, bool recursive, const InventoryCleanups& cleanups);
// Puts the node under `parent` (none: the top) at position `index` among
// its new siblings, which are numbered again from 0.
Store::Status move_node(Store& store, const NodeRef& node, const std::optional<Uuid>& parent, std::uint32_t index);
// A copy named "{name} (copy)" with copies of the host's own accounts.
Store::Result<Host> duplicate_host(Store& store, const Uuid& id);
Store::Result<EffectiveHost> effective_host(Store& store, const Uuid& host_id);
// Makes the second host the first one's own jump host (host import).
Store::Status merge_imported_host(Store& store, const Uuid& host_id, const Uuid& jump_host_id);
struct JumpLink {
  Uuid host_id;
  Uuid jump_host_id;
};
// Many links at once, as an import makes them: each host's own jump host
// becomes the one given, link by link in order, in one transaction. The
// tree is read and resolved once, so the cost grows with the number of
// hosts, not with the length of their chains. A link that would make a
// chain loop or names a missing jump host is refused (its error at the
// link's place in the result, none for a link made) and the others are
// made: the same links and refusals as one merge_imported_host call per
// link, in order. Only the jump host changes; the hosts' other fields are
// neither read back nor checked again.
Store::Result<std::vector<std::optional<CoreError>>> link_jump_hosts(Store& store, const std::vector<JumpLink>& links);
// Succeeds when the jump-host chain that starts at the host ends.
Store::Status check_jump_host(Store& store, const Uuid& host_id);

// The host's display name, for activity entries that name a host by id
// only; none when no such host exists.
Store::Result<std::optional<std::string>> host_name(Store& store, const Uuid& host_id);

}  // namespace qor
