// The inventory tree requests: groups and hosts listed, created, changed,
// moved, copied and deleted. The store checks and writes; these branches
// add what happens around a change: the events that make every window
// reload, the activity entries for hosts that come and go, and the wake-ups
// of the services that keep state about hosts.

#include <chrono>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/modules/inventory/inventory_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/inventory_requests.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/metrics/monitor_plan.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

void publish_kinds(const InventoryModule& module, std::initializer_list<EventKind> kinds) {
  for (EventKind kind : kinds) module.context().events().publish(Event(kind));
}

// A host named directly: once the host is deleted the activity writer can
// no longer look its name up.
ActivityInput deleted_host_entry(const InventoryModule& module, std::string summary, const Host& host) {
  ActivityInput input(ActivityKind::HostDeleted, std::move(summary));
  const auto now = module.context().clock().system_now();
  input.at = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  input.host_id = host.id;
  input.host_name = host.name;
  return input;
}

// Full records of the hosts a recursive delete takes with the group, read
// before anything is deleted.
std::vector<Host> hosts_below(const Tree& tree, const Uuid& group_id) {
  const std::vector<Uuid> ids = collect_subtree(tree, group_id);
  const std::unordered_set<Uuid> doomed(ids.begin(), ids.end());
  std::vector<Host> hosts;
  for (const Host& host : tree.hosts) {
    if (doomed.count(host.id) != 0) hosts.push_back(host);
  }
  return hosts;
}

Reply list_tree(InventoryModule&, Store& store) {
  auto tree = load_tree(store);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  // A host is written in about 500 bytes, a group in about 300, more with
  // notes, tags and links: room for the usual tree, grown only past it.
  const std::size_t expected = tree->hosts.size() * 640 + tree->groups.size() * 384;
  return api::Response::of(api::ResponseKind::Tree, *tree, expected);
}

Reply create_group(InventoryModule& module, Store& store, api::CreateGroup& fields) {
  auto group = qor::create_group(store, fields.input);
  if (!group) return tl::unexpected(std::move(group.error()));
  publish_kinds(module, {EventKind::TreeChanged});
  return api::Response::of(api::ResponseKind::Group, *group);
}

Reply update_group(InventoryModule& module, Store& store, api::UpdateGroup& fields) {
  auto group = qor::update_group(store, fields.id, fields.input);
  if (!group) return tl::unexpected(std::move(group.error()));
  publish_kinds(module, {EventKind::TreeChanged});
  return api::Response::of(api::ResponseKind::Group, *group);
}

Reply delete_group(InventoryModule& module, Store& store, api::DeleteGroup& fields) {
  auto tree = load_tree(store);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  // A plain delete moves the group's contents up to its parent: no host goes.
  const std::vector<Host> removed = fields.recursive ? hosts_below(*tree, fields.id) : std::vector<Host>{};
  const InventoryCleanups& cleanups = module.context().inventory_cleanups();
  if (auto deleted = qor::delete_group(store, fields.id, fields.recursive, cleanups); !deleted) {
    return tl::unexpected(std::move(deleted.error()));
  }
  // The subsystems that keep rows about the removed hosts and accounts
  // announce their own changes when they hear of the removal below.
  for (const Host& host : removed) {
    module.context().log_activity(deleted_host_entry(module, "Deleted host " + host.name + " (with its group)", host));
  }
  publish_kinds(module, {EventKind::TreeChanged, EventKind::AccountsChanged});
  std::vector<Uuid> removed_ids;
  for (const Host& host : removed) removed_ids.push_back(host.id);
  module.context().notify_inventory(
      InventoryNotice{InventoryNotice::Kind::GroupDeleted, std::move(removed_ids), std::nullopt});
  return api::Response::unit();
}

// The host's own login is its default account: a changed user name or
// credential is recorded as an account change would be.
void log_login_change(InventoryModule& module, const Host& before, const Host& after) {
  const InheritableSettings& was = before.overrides;
  const InheritableSettings& now = after.overrides;
  if (was.username == now.username && was.credential_id == now.credential_id) return;
  const std::string login = "Default (" + now.username.value_or("inherited") + ")";
  module.context().record_activity(ActivityKind::AccountChanged, after.id, login,
                                   "Changed account " + login + " on " + after.name);
}

Reply create_host(InventoryModule& module, Store& store, api::CreateHost& fields) {
  if (auto checked = check_monitor_account(store, fields.input); !checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  auto host = qor::create_host(store, fields.input);
  if (!host) return tl::unexpected(std::move(host.error()));
  publish_kinds(module, {EventKind::TreeChanged});
  // The entry names the host by id; the activity writer fills in its name.
  module.context().record_activity(ActivityKind::HostCreated, host->id, std::nullopt, "Added host " + host->name);
  return api::Response::of(api::ResponseKind::Host, *host);
}

Reply update_host(InventoryModule& module, Store& store, api::UpdateHost& fields) {
  if (auto checked = check_monitor_account(store, fields.input); !checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  auto before = qor::get_host(store, fields.id);
  auto host = qor::update_host(store, fields.id, fields.input);
  if (!host) return tl::unexpected(std::move(host.error()));
  publish_kinds(module, {EventKind::TreeChanged});
  if (before) log_login_change(module, *before, *host);
  // The address, the monitoring switch or the monitoring account may have
  // changed under a running monitor.
  module.context().notify_inventory(InventoryNotice{InventoryNotice::Kind::HostChanged, {host->id}, std::nullopt});
  return api::Response::of(api::ResponseKind::Host, *host);
}

Reply duplicate_host(InventoryModule& module, Store& store, api::DuplicateHost& fields) {
  auto source = get_host(store, fields.id);
  if (!source) return tl::unexpected(std::move(source.error()));
  auto copy = qor::duplicate_host(store, fields.id);
  if (!copy) return tl::unexpected(std::move(copy.error()));
  publish_kinds(module, {EventKind::TreeChanged, EventKind::AccountsChanged});
  module.context().record_activity(ActivityKind::HostCreated, copy->id, std::nullopt,
                       "Added host " + copy->name + " (a copy of " + source->name + ")");
  return api::Response::of(api::ResponseKind::Host, *copy);
}

Reply delete_host(InventoryModule& module, Store& store, api::DeleteHost& fields) {
  auto host = get_host(store, fields.id);
  if (!host) return tl::unexpected(std::move(host.error()));
  const InventoryCleanups& cleanups = module.context().inventory_cleanups();
  if (auto deleted = qor::delete_host(store, fields.id, cleanups); !deleted) {
    return tl::unexpected(std::move(deleted.error()));
  }
  // As for groups: the other subsystems announce their own changes.
  publish_kinds(module, {EventKind::TreeChanged, EventKind::AccountsChanged});
  module.context().notify_inventory(InventoryNotice{InventoryNotice::Kind::HostDeleted, {fields.id}, std::nullopt});
  module.context().log_activity(deleted_host_entry(module, "Deleted host " + host->name, *host));
  return api::Response::unit();
}

Reply move_node(InventoryModule& module, Store& store, api::MoveNode& fields) {
  if (auto moved = qor::move_node(store, fields.node, fields.parent, fields.index); !moved) {
    return tl::unexpected(std::move(moved.error()));
  }
  publish_kinds(module, {EventKind::TreeChanged});
  return api::Response::unit();
}

Reply get_effective_host(InventoryModule&, Store& store, api::GetEffectiveHost& fields) {
  auto view = effective_host(store, fields.id);
  if (!view) return tl::unexpected(std::move(view.error()));
  return api::Response::of(api::ResponseKind::EffectiveHost, *view);
}

Reply set_notes(InventoryModule& module, Store& store, api::SetNotes& fields) {
  if (auto set = qor::set_notes(store, fields.node, fields.notes); !set) {
    return tl::unexpected(std::move(set.error()));
  }
  module.context().events().publish(Event(EventKind::TreeChanged));
  return api::Response::unit();
}

}  // namespace

void add_tree_methods(MethodRegistry& r) {
  r.add<&list_tree>(api::Method::ListTree, kOpenStore);
  r.add<api::CreateGroup, &create_group>(kOpenStore);
  r.add<api::UpdateGroup, &update_group>(kOpenStore);
  r.add<api::DeleteGroup, &delete_group>(kOpenStore);
  r.add<api::CreateHost, &create_host>(kOpenStore);
  r.add<api::UpdateHost, &update_host>(kOpenStore);
  r.add<api::DuplicateHost, &duplicate_host>(kOpenStore);
  r.add<api::DeleteHost, &delete_host>(kOpenStore);
  r.add<api::MoveNode, &move_node>(kOpenStore);
  r.add<api::GetEffectiveHost, &get_effective_host>(kOpenStore);
  r.add<api::SetNotes, &set_notes>(kOpenStore);
}

}  // namespace qor::methods
