// Groups and hosts of the inventory tree: listing, reading, creating,
// changing, moving, copying and deleting them with their cascades, and the
// settings a host inherits through its groups.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "inventory_internal.hpp"
#include "qor/base/text.hpp"
#include "qor/inventory/effective.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"

namespace qor {
namespace store_detail {
namespace {


tl::unexpected<CoreError> group_cycle() { return tl::unexpected(CoreError::internal("group cycle detected")); }
tl::unexpected<CoreError> host_not_found(const Uuid& id) {
  return tl::unexpected(CoreError::not_found("host " + id.to_string()));
}
tl::unexpected<CoreError> group_not_found(const Uuid& id) {
  return tl::unexpected(CoreError::not_found("group " + id.to_string()));
}

std::string with_columns(std::string_view head, std::string_view columns, std::string_view tail) {
  std::string text(head);
  text.append(columns);
  text.append(tail);
  return text;
}

// The stored lists read leniently: a text that is not the expected JSON
// gives an empty list rather than an unreadable host.
template <class T>
std::vector<T> list_column(const std::string& text) {
  auto list = json::from_text<std::vector<T>>(text);
  return list ? std::move(*list) : std::vector<T>{};
}

sql::Result<Host> host_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  Host host;
  host.id = r.uuid(0);
  host.group_id = r.opt_uuid(1);
  host.name = r.text(2);
  host.address = r.text(3);
  host.port = r.u16(4);
  host.overrides.username = r.opt_text(5);
  host.overrides.credential_id = r.opt_uuid(6);
  host.overrides.jump_host_id = r.opt_uuid(7);
  host.overrides.profile_id = r.opt_uuid(8);
  host.tags = list_column<std::string>(r.text(9));
  host.color = r.opt_text(10);
  host.icon = r.opt_text(11);
  host.start_directory = r.opt_text(12);
  host.monitoring = r.boolean(13);
  host.service_links = list_column<ServiceLink>(r.text(14));
  host.notes = r.opt_text(15);
  host.sort_order = r.i64(16);
  host.created_at = r.i64(17);
  host.updated_at = r.i64(18);
  host.monitor_account_id = r.opt_uuid(19);
  host.password_login_off_at = r.opt_i64(20);
  return r.finish(std::move(host));
}

sql::Result<Group> group_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  Group group;
  group.id = r.uuid(0);
  group.parent_id = r.opt_uuid(1);
  group.name = r.text(2);
  group.sort_order = r.i64(3);
  group.defaults.username = r.opt_text(4);
  group.defaults.credential_id = r.opt_uuid(5);
  group.defaults.jump_host_id = r.opt_uuid(6);
  group.defaults.profile_id = r.opt_uuid(7);
  group.color = r.opt_text(8);
  group.notes = r.opt_text(9);
  return r.finish(std::move(group));
}

sql::Result<std::int64_t> sort_order_of(const sql::Statement& row) {
  auto max = row.opt_i64(0);
  if (!max) return tl::unexpected(std::move(max.error()));
  return *max ? **max + 1 : 0;
}

// One above the highest sort order among the parent's children; 0 for the
// first child. `table` and `column` are constants of this file.
sql::Result<std::int64_t> next_sort_order(sql::Connection& db, std::string_view table, std::string_view column,
                                          const std::optional<Uuid>& parent) {
  std::string text = "SELECT MAX(sort_order) FROM " + std::string(table) + " WHERE " + std::string(column);
  sql::Result<std::optional<std::int64_t>> next;
  if (parent) {
    next = query_first(db, text + "=?1", sort_order_of, *parent);
  } else {
    next = query_first(db, text + " IS NULL", sort_order_of);
  }
  if (!next) return tl::unexpected(std::move(next.error()));
  return next->value_or(0);
}

// The next sort order under the parent, read from the table the first time
// and counted on from there when `known` keeps them (a batch of writes, in
// which nothing else adds children meanwhile).
sql::Result<std::int64_t> take_sort_order(sql::Connection& db, std::string_view table, std::string_view column,
                                          const std::optional<Uuid>& parent, SortOrders::Next* known) {
  if (known) {
    if (const auto found = known->find(parent); found != known->end()) return found->second++;
  }
  auto next = next_sort_order(db, table, column, parent);
  if (!next) return next;
  if (known) known->emplace(parent, *next + 1);
  return next;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Walks up from `start`: fails when the walk meets `moved` (a group put
// inside itself) or reads more than kMaxGroupChain groups.
sql::Status check_not_inside(sql::Connection& db, const Uuid& moved, const Uuid& start) {
  std::optional<Uuid> current = start;
  std::size_t read = 0;
  while (current) {
    if (*current == moved) return refuse("a group cannot be moved inside itself");
    if (read == kMaxGroupChain) return group_cycle();
    auto group = get_group(db, *current);
    if (!group) return tl::unexpected(std::move(group.error()));
    ++read;
    current = group->parent_id;
  }
  return {};
}

sql::Status check_group_input(const GroupInput& input) {
  if (auto ok = validate_node_name(input.name); !ok) return ok;
  if (auto ok = validate_inherited_settings(input.defaults); !ok) return ok;
  return validate_note_size(input.notes);
}

std::string tags_text(const std::vector<std::string>& tags) { return json::to_json(normalize_tags(tags)); }

}  // namespace

// Writes a new host row after the input's checks; the jump-host chain is
// checked on the written row, so the caller runs this inside a transaction
// that a failure rolls back.
sql::Result<Uuid> insert_host(sql::Connection& db, const HostInput& input, SortOrders* orders) {
  if (auto ok = validate_host_input(input); !ok) return tl::unexpected(std::move(ok.error()));
  if (input.group_id) {
    if (auto group = get_group(db, *input.group_id); !group) return tl::unexpected(std::move(group.error()));
  }
  const Uuid id = Uuid::v4();
  auto sort_order = take_sort_order(db, "hosts", "group_id", input.group_id, orders ? &orders->hosts : nullptr);
  if (!sort_order) return tl::unexpected(std::move(sort_order.error()));
  const std::int64_t now = now_ms();
  auto ok =
      run(db,
          "INSERT INTO hosts (id,group_id,name,address,port,username,credential_id,jump_host_id,profile_id,\n"
          "                tags,color,icon,start_directory,monitoring,service_links,notes,sort_order,created_at,"
          "updated_at,\n"
          "                monitor_account_id)\n"
          "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?18,?19)",
          id, input.group_id, trimmed(input.name), trimmed(input.address), std::int64_t{input.port},
          trim_optional_text(input.overrides.username), input.overrides.credential_id, input.overrides.jump_host_id,
          input.overrides.profile_id, tags_text(input.tags), input.color, input.icon,
          trim_optional_text(input.start_directory), input.monitoring, json::to_json(input.service_links),
          normalize_notes(input.notes), *sort_order, now, input.monitor_account_id);
  if (!ok) return tl::unexpected(std::move(ok.error()));
  if (auto checked = check_jump_host(db, id); !checked) return tl::unexpected(std::move(checked.error()));
  return id;
}

namespace {

// Changes a host row after the checks; as for insert_host, the caller's
// transaction undoes the write when the jump-host chain does not end.
sql::Status write_host(sql::Connection& db, const Uuid& id, const HostInput& input) {
  if (auto ok = validate_host_input(input); !ok) return ok;
  if (auto host = get_host(db, id); !host) return tl::unexpected(std::move(host.error()));
  if (input.group_id) {
    if (auto group = get_group(db, *input.group_id); !group) return tl::unexpected(std::move(group.error()));
  }
  auto ok = run(db,
                "UPDATE hosts SET group_id=?2,name=?3,address=?4,port=?5,username=?6,credential_id=?7,"
                "jump_host_id=?8,\n"
                "                profile_id=?9,tags=?10,color=?11,icon=?12,start_directory=?13,monitoring=?14,"
                "service_links=?15,\n"
                "                notes=?16,updated_at=?17,monitor_account_id=?18 WHERE id=?1",
                id, input.group_id, trimmed(input.name), trimmed(input.address), std::int64_t{input.port},
                trim_optional_text(input.overrides.username), input.overrides.credential_id,
                input.overrides.jump_host_id, input.overrides.profile_id, tags_text(input.tags), input.color,
                input.icon, trim_optional_text(input.start_directory), input.monitoring,
                json::to_json(input.service_links), normalize_notes(input.notes), now_ms(), input.monitor_account_id);
  if (!ok) return ok;
  return check_jump_host(db, id);
}

// Runs `body` in one transaction, committed only when it succeeds.
template <class Body>
auto in_transaction(sql::Connection& db, Body&& body) -> decltype(body()) {
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  auto result = body();
  if (!result) return result;
  if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
  return result;
}

sql::Result<std::vector<std::string>> child_ids(sql::Connection& db, std::string_view text, const std::string& parent) {
  return query_all(db, text, sql::first_text, parent);
}

// The group and everything below it, breadth first. Each group is taken
// once: stored parent links that loop (which the store never writes, but a
// damaged file may hold) end the walk instead of feeding it forever.
sql::Result<std::vector<std::string>> subtree_groups(sql::Connection& db, const std::string& root) {
  std::vector<std::string> order{root};
  std::unordered_set<std::string> seen{root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto children = child_ids(db, "SELECT id FROM groups WHERE parent_id=?1", order[i]);
    if (!children) return tl::unexpected(std::move(children.error()));
    for (std::string& child : *children) {
      if (seen.insert(child).second) order.push_back(std::move(child));
    }
  }
  return order;
}

sql::Status delete_group_rows(sql::Connection& db, const Group& group, bool recursive,
                              const InventoryCleanups& cleanups) {
  const std::string id = group.id.to_string();
  InventoryRemoval removal;
  if (!recursive) {
    removal.groups.push_back(group.id);
    if (auto ok = collect_owner_accounts(db, "group_id", id, removal.accounts); !ok) return ok;
    if (auto ok = cleanups.run(db, removal); !ok) return ok;
    if (auto ok = delete_owner_accounts(db, "group_id", id); !ok) return ok;
    const std::optional<Uuid>& parent = group.parent_id;
    if (auto ok = run(db, "UPDATE groups SET parent_id=?2 WHERE parent_id=?1", id, parent); !ok) return ok;
    if (auto ok = run(db, "UPDATE hosts SET group_id=?2 WHERE group_id=?1", id, parent); !ok) return ok;
    return run(db, "DELETE FROM groups WHERE id=?1", id);
  }
  auto groups = subtree_groups(db, id);
  if (!groups) return tl::unexpected(std::move(groups.error()));
  // Everything that goes is known before anything does, so the clean-ups
  // run once for the whole subtree.
  std::vector<std::vector<std::string>> hosts_of;
  for (const std::string& group_id : *groups) {
    auto hosts = child_ids(db, "SELECT id FROM hosts WHERE group_id=?1", group_id);
    if (!hosts) return tl::unexpected(std::move(hosts.error()));
    for (const std::string& host_id : *hosts) {
      removal.hosts.push_back(sql::row_uuid(host_id));
      if (auto ok = collect_owner_accounts(db, "host_id", host_id, removal.accounts); !ok) return ok;
    }
    removal.groups.push_back(sql::row_uuid(group_id));
    if (auto ok = collect_owner_accounts(db, "group_id", group_id, removal.accounts); !ok) return ok;
    hosts_of.push_back(std::move(*hosts));
  }
  if (auto ok = cleanups.run(db, removal); !ok) return ok;
  for (std::size_t i = 0; i < groups->size(); ++i) {
    for (const std::string& host_id : hosts_of[i]) {
      if (auto ok = delete_host_rows(db, host_id); !ok) return ok;
    }
    const std::string& group_id = (*groups)[i];
    if (auto ok = delete_owner_accounts(db, "group_id", group_id); !ok) return ok;
    if (auto ok = run(db, "DELETE FROM groups WHERE id=?1", group_id); !ok) return ok;
  }
  return {};
}

sql::Status place_node(sql::Connection& db, const NodeRef& node, const std::optional<Uuid>& parent,
                       std::uint32_t index) {
  const std::string table = node.is_host() ? "hosts" : "groups";
  const std::string column = node.is_host() ? "group_id" : "parent_id";
  const std::string id = node.id.to_string();
  // Both forms take two parameters; at the top ?1 is bound and unused.
  const std::string select = "SELECT id FROM " + table + " WHERE " + column + (parent ? "=?1" : " IS NULL") +
                             " AND id<>?2 ORDER BY sort_order, name";
  auto siblings = query_all(db, select, sql::first_text, parent ? parent->to_string() : std::string(), id);
  if (!siblings) return tl::unexpected(std::move(siblings.error()));
  const std::size_t at = std::min<std::size_t>(index, siblings->size());
  siblings->insert(siblings->begin() + static_cast<std::ptrdiff_t>(at), id);
  if (auto ok = run(db, "UPDATE " + table + " SET " + column + "=?2 WHERE id=?1", id, parent); !ok) return ok;
  const std::string renumber = "UPDATE " + table + " SET sort_order=?2 WHERE id=?1";
  for (std::size_t position = 0; position < siblings->size(); ++position) {
    if (auto ok = run(db, renumber, (*siblings)[position], static_cast<std::int64_t>(position)); !ok) return ok;
  }
  return {};
}

sql::Result<Uuid> copy_host(sql::Connection& db, const Host& host) {
  HostInput input = input_of(host);
  input.name = host.name + " (copy)";
  input.monitor_account_id.reset();
  auto copy = insert_host(db, input);
  if (!copy) return copy;
  auto accounts = list_accounts(db, NodeRef::host(host.id));
  if (!accounts) return tl::unexpected(std::move(accounts.error()));
  std::optional<Uuid> monitor = host.monitor_account_id;  // kept when it is a group's account
  for (const Account& account : *accounts) {
    AccountInput account_input{NodeRef::host(*copy), account.label, account.username, account.credential_id,
                               account.role};
    auto made = create_account(db, account_input);
    if (!made) return tl::unexpected(std::move(made.error()));
    if (host.monitor_account_id == account.id) monitor = made->id;
  }
  if (monitor) {
    if (auto ok = run(db, "UPDATE hosts SET monitor_account_id=?2 WHERE id=?1", *copy, monitor); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
  }
  return copy;
}

}  // namespace

sql::Result<Host> get_host(sql::Connection& db, const Uuid& id) {
  auto host = query_first(db, with_columns("SELECT ", kHostColumns, " FROM hosts WHERE id=?1"), host_from_row, id);
  if (!host) return tl::unexpected(std::move(host.error()));
  if (!*host) return host_not_found(id);
  return std::move(**host);
}

sql::Result<Group> get_group(sql::Connection& db, const Uuid& id) {
  auto group = query_first(db, with_columns("SELECT ", kGroupColumns, " FROM groups WHERE id=?1"), group_from_row, id);
  if (!group) return tl::unexpected(std::move(group.error()));
  if (!*group) return group_not_found(id);
  return std::move(**group);
}

sql::Result<std::vector<Group>> list_groups(sql::Connection& db) {
  return query_all(db, with_columns("SELECT ", kGroupColumns, "\n             FROM groups ORDER BY sort_order, name"),
                   group_from_row);
}

sql::Result<std::vector<Host>> list_hosts(sql::Connection& db) {
  // Counted first, so that tens of thousands of hosts are read into one
  // allocation instead of being moved along as the list grows.
  auto count = query_first(db, "SELECT count(*) FROM hosts", [](const sql::Statement& row) { return row.i64(0); });
  if (!count) return tl::unexpected(std::move(count.error()));
  std::vector<Host> hosts;
  hosts.reserve(static_cast<std::size_t>(count->value_or(0)));
  auto rows = db.prepare(with_columns("SELECT ", kHostColumns, " FROM hosts ORDER BY sort_order, name"));
  if (!rows) return tl::unexpected(std::move(rows.error()));
  for (;;) {
    auto more = rows->step();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) return hosts;
    auto host = host_from_row(*rows);
    if (!host) return tl::unexpected(std::move(host.error()));
    hosts.push_back(std::move(*host));
  }
}

sql::Result<EffectiveHost> effective_host(sql::Connection& db, const Uuid& host_id) {
  auto host = get_host(db, host_id);
  if (!host) return tl::unexpected(std::move(host.error()));
  return resolve_effective_host(std::move(*host), [&db](const Uuid& id) { return get_group(db, id); });
}

sql::Status check_jump_host(sql::Connection& db, const Uuid& host_id) {
  std::vector<Uuid> visited{host_id};
  auto view = effective_host(db, host_id);
  if (!view) return tl::unexpected(std::move(view.error()));
  for (;;) {
    const std::optional<Uuid> jump = view->jump_host_id;
    if (!jump) return {};
    if (std::find(visited.begin(), visited.end(), *jump) != visited.end()) {
      return refuse("the jump host chain loops back on itself");
    }
    visited.push_back(*jump);
    view = effective_host(db, *jump);
    if (!view) {
      if (view.error().kind() == CoreError::Kind::NotFound) return refuse("the jump host does not exist");
      return tl::unexpected(std::move(view.error()));
    }
  }
}

sql::Result<std::vector<Uuid>> group_ancestors(sql::Connection& db, const std::optional<Uuid>& group_id) {
  std::vector<Uuid> chain;
  std::unordered_set<Uuid> seen;
  std::optional<Uuid> current = group_id;
  while (current) {
    if (!seen.insert(*current).second || chain.size() > kMaxGroupChain) return group_cycle();
    auto group = get_group(db, *current);
    if (!group) return tl::unexpected(std::move(group.error()));
    chain.push_back(*current);
    current = group->parent_id;
  }
  return chain;
}

sql::Status delete_host_rows(sql::Connection& db, const std::string& host_id) {
  if (auto ok = delete_owner_accounts(db, "host_id", host_id); !ok) return ok;
  static constexpr std::string_view kCascade[] = {
      "UPDATE hosts SET jump_host_id=NULL WHERE jump_host_id=?1",
      "UPDATE groups SET jump_host_id=NULL WHERE jump_host_id=?1",
      "DELETE FROM hosts WHERE id=?1",
  };
  for (std::string_view text : kCascade) {
    if (auto ok = run(db, text, host_id); !ok) return ok;
  }
  return {};
}

sql::Result<Group> insert_group(sql::Connection& db, const GroupInput& input, SortOrders* orders) {
  if (auto ok = check_group_input(input); !ok) return tl::unexpected(std::move(ok.error()));
  if (input.parent_id) {
    if (auto parent = get_group(db, *input.parent_id); !parent) return tl::unexpected(std::move(parent.error()));
  }
  const Uuid id = Uuid::v4();
  auto sort_order = take_sort_order(db, "groups", "parent_id", input.parent_id, orders ? &orders->groups : nullptr);
  if (!sort_order) return tl::unexpected(std::move(sort_order.error()));
  const InheritableSettings& d = input.defaults;
  auto ok = run(db,
                "INSERT INTO groups (id,parent_id,name,sort_order,username,credential_id,jump_host_id,profile_id,color,"
                "notes)\n             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                id, input.parent_id, trimmed(input.name), *sort_order, trim_optional_text(d.username), d.credential_id,
                d.jump_host_id, d.profile_id, input.color, normalize_notes(input.notes));
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return get_group(db, id);
}

sql::Result<Host> create_host(sql::Connection& db, const HostInput& input, SortOrders* orders) {
  auto id = in_transaction(db, [&] { return insert_host(db, input, orders); });
  if (!id) return tl::unexpected(std::move(id.error()));
  return get_host(db, *id);
}

}  // namespace store_detail

using namespace store_detail;

Store::Result<std::vector<Group>> list_groups(Store& store) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<std::vector<Group>> { return store_detail::list_groups(db); });
}

Store::Result<std::vector<Host>> list_hosts(Store& store) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<std::vector<Host>> { return store_detail::list_hosts(db); });
}

// Groups and hosts of one state, read in one transaction, which is never
// committed: it only reads.
Store::Result<Tree> load_tree(Store& store) {
  return store.with_reading([](sql::Connection& db) -> Store::Result<Tree> {
    auto reading = sql::Transaction::begin(db);
    if (!reading) return tl::unexpected(std::move(reading.error()));
    Tree tree;
    auto groups = store_detail::list_groups(db);
    if (!groups) return tl::unexpected(std::move(groups.error()));
    tree.groups = std::move(*groups);
    auto hosts = store_detail::list_hosts(db);
    if (!hosts) return tl::unexpected(std::move(hosts.error()));
    tree.hosts = std::move(*hosts);
    return tree;
  });
}

Store::Result<Group> get_group(Store& store, const Uuid& id) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<Group> { return store_detail::get_group(db, id); });
}

Store::Result<Host> get_host(Store& store, const Uuid& id) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<Host> { return store_detail::get_host(db, id); });
}

Store::Result<Group> create_group(Store& store, const GroupInput& input) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<Group> { return store_detail::insert_group(db, input, nullptr); });
}

Store::Result<Group> update_group(Store& store, const Uuid& id, const GroupInput& input) {
  if (auto ok = check_group_input(input); !ok) return tl::unexpected(std::move(ok.error()));
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Group> {
    if (auto group = store_detail::get_group(db, id); !group) return tl::unexpected(std::move(group.error()));
    if (input.parent_id) {
      if (auto ok = check_not_inside(db, id, *input.parent_id); !ok) return tl::unexpected(std::move(ok.error()));
    }
    const InheritableSettings& d = input.defaults;
    auto ok = run(db,
                  "UPDATE groups SET parent_id=?2,name=?3,username=?4,credential_id=?5,jump_host_id=?6,profile_id=?7,"
                  "color=?8,\n                notes=?9\n             WHERE id=?1",
                  id, input.parent_id, trimmed(input.name), trim_optional_text(d.username), d.credential_id,
                  d.jump_host_id, d.profile_id, input.color, normalize_notes(input.notes));
    if (!ok) return tl::unexpected(std::move(ok.error()));
    return store_detail::get_group(db, id);
  });
}

Store::Result<Host> create_host(Store& store, const HostInput& input) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<Host> { return store_detail::create_host(db, input, nullptr); });
}

Store::Result<Host> update_host(Store& store, const Uuid& id, const HostInput& input) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Host> {
    auto written = in_transaction(db, [&] { return write_host(db, id, input); });
    if (!written) return tl::unexpected(std::move(written.error()));
    return store_detail::get_host(db, id);
  });
}

Store::Result<std::vector<Uuid>> group_ancestors(Store& store, const std::optional<Uuid>& group_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::vector<Uuid>> {
    return store_detail::group_ancestors(db, group_id);
  });
}

Store::Status set_notes(Store& store, const NodeRef& node, const std::optional<std::string>& notes) {
  if (auto ok = validate_note_size(notes); !ok) return ok;
  const std::optional<std::string> stored = normalize_notes(notes);
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    sql::Status ok = node.is_host()
                         ? run(db, "UPDATE hosts SET notes=?2,updated_at=?3 WHERE id=?1", node.id, stored, now_ms())
                         : run(db, "UPDATE groups SET notes=?2 WHERE id=?1", node.id, stored);
    if (!ok) return ok;
    if (db.changes() == 0) return node.is_host() ? host_not_found(node.id) : group_not_found(node.id);
    return {};
  });
}

Store::Status repair_links(Store& store) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto groups = store_detail::list_groups(db);
    if (!groups) return tl::unexpected(std::move(groups.error()));
    // One group at a time, so a loop is broken at its first member in list
    // order and the others then walk cleanly.
    for (const Group& group : *groups) {
      if (store_detail::group_ancestors(db, group.id)) continue;
      if (auto ok = run(db, "UPDATE groups SET parent_id=NULL WHERE id=?1", group.id); !ok) return ok;
    }
    auto hosts = store_detail::list_hosts(db);
    if (!hosts) return tl::unexpected(std::move(hosts.error()));
    for (const Host& host : *hosts) {
      if (store_detail::check_jump_host(db, host.id)) continue;
      if (auto ok = run(db, "UPDATE hosts SET jump_host_id=NULL WHERE id=?1", host.id); !ok) return ok;
    }
    return {};
  });
}

Store::Status delete_host(Store& store, const Uuid& id, const InventoryCleanups& cleanups) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    if (auto host = store_detail::get_host(db, id); !host) return tl::unexpected(std::move(host.error()));
    return in_transaction(db, [&]() -> sql::Status {
      const std::string host_id = id.to_string();
      InventoryRemoval removal{{id}, {}, {}};
      if (auto ok = collect_owner_accounts(db, "host_id", host_id, removal.accounts); !ok) return ok;
      if (auto ok = cleanups.run(db, removal); !ok) return ok;
      return delete_host_rows(db, host_id);
    });
  });
}

Store::Status delete_group(Store& store, const Uuid& id, bool recursive, const InventoryCleanups& cleanups) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto group = store_detail::get_group(db, id);
    if (!group) return tl::unexpected(std::move(group.error()));
    return in_transaction(db, [&] { return delete_group_rows(db, *group, recursive, cleanups); });
  });
}

Store::Status move_node(Store& store, const NodeRef& node, const std::optional<Uuid>& parent, std::uint32_t index) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    if (parent) {
      if (auto group = store_detail::get_group(db, *parent); !group) return tl::unexpected(std::move(group.error()));
    }
    if (node.is_host()) {
      if (auto host = store_detail::get_host(db, node.id); !host) return tl::unexpected(std::move(host.error()));
    } else {
      if (auto group = store_detail::get_group(db, node.id); !group) return tl::unexpected(std::move(group.error()));
      if (parent) {
        if (auto ok = check_not_inside(db, node.id, *parent); !ok) return ok;
      }
    }
    return in_transaction(db, [&] { return place_node(db, node, parent, index); });
  });
}

Store::Result<Host> duplicate_host(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<Host> {
    auto host = store_detail::get_host(db, id);
    if (!host) return tl::unexpected(std::move(host.error()));
    // One transaction: a copy that fails half-way leaves nothing behind.
    auto copy = in_transaction(db, [&] { return copy_host(db, *host); });
    if (!copy) return tl::unexpected(std::move(copy.error()));
    return store_detail::get_host(db, *copy);
  });
}

Store::Result<EffectiveHost> effective_host(Store& store, const Uuid& host_id) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<EffectiveHost> { return store_detail::effective_host(db, host_id); });
}

Store::Status merge_imported_host(Store& store, const Uuid& host_id, const Uuid& jump_host_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    auto host = store_detail::get_host(db, host_id);
    if (!host) return tl::unexpected(std::move(host.error()));
    HostInput input = input_of(*host);
    input.overrides.jump_host_id = jump_host_id;
    return in_transaction(db, [&] { return write_host(db, host_id, input); });
  });
}

namespace {

// The jump-host graph of the whole tree, by host index: each host points
// to its effective jump host, or to none. The stored chains end (the store
// never lets one loop), so the graph is a forest of trees whose roots are
// the hosts without a jump host.
class JumpGraph {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  JumpGraph(const std::vector<Host>& hosts, const std::vector<EffectiveHost>& views) : next_(hosts.size(), kNone) {
    for (std::size_t i = 0; i < hosts.size(); ++i) index_.emplace(hosts[i].id, i);
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (views[i].jump_host_id) next_[i] = index_of(*views[i].jump_host_id);
    }
    // Each tree is one set whose representative is its root.
    set_.resize(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) set_[i] = next_[i] == kNone ? i : next_[i];
  }

  std::size_t index_of(const Uuid& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? kNone : found->second;
  }

  // Links `host` to `jump` unless that closes a loop. A host that has no
  // jump host yet is a root, and the new edge loops exactly when `jump`'s
  // tree has that root: a set lookup. A host that already jumps somewhere
  // changes trees, which the sets cannot follow, so its check walks the
  // chain instead (imports link new hosts, so that walk is the exception).
  bool link(std::size_t host, std::size_t jump) {
    if (next_[host] == kNone && !walked_) {
      const std::optional<std::size_t> root = find(jump);
      if (!root || *root == host) return false;
      next_[host] = jump;
      set_[host] = *root;
      return true;
    }
    walked_ = true;
    std::size_t at = jump;
    for (std::size_t steps = 0; at != kNone && steps <= next_.size(); ++steps) {
      if (at == host) return false;
      at = next_[at];
    }
    next_[host] = jump;
    return true;
  }

 private:
  // The root of the tree that holds `i`, halving the path as it goes;
  // none for a stored chain that loops (which the store never writes, so
  // a link into one is refused rather than followed for ever).
  std::optional<std::size_t> find(std::size_t i) {
    for (std::size_t steps = 0; set_[i] != i; ++steps) {
      if (steps > set_.size()) return std::nullopt;
      set_[i] = set_[set_[i]];
      i = set_[i];
    }
    return i;
  }

  std::unordered_map<Uuid, std::size_t> index_;
  std::vector<std::size_t> next_;
  std::vector<std::size_t> set_;
  bool walked_ = false;  // the sets are stale once a host has changed trees
};

}  // namespace

namespace store_detail {

sql::Result<std::vector<std::optional<CoreError>>> link_jump_hosts(sql::Connection& db,
                                                                   const std::vector<JumpLink>& links) {
  {
    auto groups = store_detail::list_groups(db);
    if (!groups) return tl::unexpected(std::move(groups.error()));
    auto hosts = store_detail::list_hosts(db);
    if (!hosts) return tl::unexpected(std::move(hosts.error()));
    Tree tree{std::move(*groups), std::move(*hosts)};
    auto views = resolve_effective_hosts(tree);
    if (!views) return tl::unexpected(std::move(views.error()));
    JumpGraph graph(tree.hosts, *views);

    std::vector<std::optional<CoreError>> outcomes;
    outcomes.reserve(links.size());
    return in_transaction(db, [&]() -> Store::Result<std::vector<std::optional<CoreError>>> {
      const std::int64_t now = now_ms();
      for (const JumpLink& link : links) {
        const std::size_t host = graph.index_of(link.host_id);
        const std::size_t jump = graph.index_of(link.jump_host_id);
        if (host == JumpGraph::kNone) {
          outcomes.emplace_back(CoreError::not_found("host " + link.host_id.to_string()));
        } else if (jump == JumpGraph::kNone) {
          outcomes.emplace_back(CoreError::invalid_input("the jump host does not exist"));
        } else if (!graph.link(host, jump)) {
          outcomes.emplace_back(CoreError::invalid_input("the jump host chain loops back on itself"));
        } else {
          auto ok = run(db, "UPDATE hosts SET jump_host_id=?2, updated_at=?3 WHERE id=?1", link.host_id,
                        link.jump_host_id, now);
          if (!ok) return tl::unexpected(std::move(ok.error()));
          outcomes.emplace_back(std::nullopt);
        }
      }
      return std::move(outcomes);
    });
  }
}

}  // namespace store_detail

Store::Result<std::vector<std::optional<CoreError>>> link_jump_hosts(Store& store, const std::vector<JumpLink>& links) {
  return store.with_connection([&](sql::Connection& db) { return store_detail::link_jump_hosts(db, links); });
}

Store::Status check_jump_host(Store& store, const Uuid& host_id) {
  return store.with_connection([&](sql::Connection& db) { return store_detail::check_jump_host(db, host_id); });
}

Store::Result<std::optional<std::string>> host_name(Store& store, const Uuid& host_id) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::optional<std::string>> {
    auto select = db.prepare("SELECT name FROM hosts WHERE id=?1");
    if (!select) return tl::unexpected(std::move(select.error()));
    if (auto ok = select->bind(1, host_id.to_string()); !ok) return tl::unexpected(std::move(ok.error()));
    auto found = select->step();
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return std::optional<std::string>();
    auto name = select->text(0);
    if (!name) return tl::unexpected(std::move(name.error()));
    return std::optional<std::string>(std::move(*name));
  });
}

}  // namespace qor
