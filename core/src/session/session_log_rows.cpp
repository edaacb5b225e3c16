// The per-node session logging switches. Each call takes the lock once; the
// inheritance walk reads everything it needs under that one hold.

#include <string>
#include <utility>
#include <vector>

#include "inventory/inventory_internal.hpp"
#include "qor/session/session_log_rows.hpp"

namespace qor {
namespace {

using sql::RowReader;

sql::Status delete_switch(sql::Connection& db, std::string_view key) {
  return sql::run(db, "DELETE FROM session_logging WHERE node=?1", key);
}

struct SwitchRow {
  std::string key;
  bool enabled = false;
};

sql::Result<SwitchRow> switch_from_row(const sql::Statement& row) {
  RowReader r(row);
  SwitchRow read{r.text(0), r.boolean(1)};
  return r.finish(std::move(read));
}

// Every readable switch; rows whose key does not read are left out.
sql::Result<SessionLoggingMap> read_switches(sql::Connection& db) {
  auto rows = sql::query_all(db, "SELECT node, enabled FROM session_logging", switch_from_row);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  SessionLoggingMap map;
  for (const SwitchRow& row : *rows) {
    if (auto node = parse_node_key(row.key)) map[*node] = row.enabled;
  }
  return map;
}

// The group a node sits in: a host's group or a group's parent.
sql::Result<std::optional<Uuid>> container_of(sql::Connection& db, const NodeRef& node) {
  if (node.is_host()) {
    auto host = store_detail::get_host(db, node.id);
    if (!host) return tl::unexpected(std::move(host.error()));
    return host->group_id;
  }
  auto group = store_detail::get_group(db, node.id);
  if (!group) return tl::unexpected(std::move(group.error()));
  return group->parent_id;
}

}  // namespace

Store::Status set_session_logging(Store& store, const NodeRef& node, std::optional<bool> enabled) {
  const std::string key = node_key(node);
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    if (!enabled) return delete_switch(db, key);
    return sql::run(db, "INSERT OR REPLACE INTO session_logging (node, enabled) VALUES (?1, ?2)", key, *enabled);
  });
}

Store::Result<SessionLoggingMap> session_logging_map(Store& store) {
  return store.with_connection(
      [&](sql::Connection& db) -> Store::Result<SessionLoggingMap> { return read_switches(db); });
}

Store::Result<SessionLoggingStatus> session_logging_for(Store& store, const NodeRef& node) {
  // One hold of the lock for the switches and the whole walk up, so they
  // all come from the same moment.
  return store.with_connection([&](sql::Connection& db) -> Store::Result<SessionLoggingStatus> {
    auto map = read_switches(db);
    if (!map) return tl::unexpected(std::move(map.error()));
    auto next = container_of(db, node);
    if (!next) return tl::unexpected(std::move(next.error()));

    SessionLoggingStatus status;
    status.node = node;
    std::unordered_set<Uuid> visited;
    while (*next) {
      const Uuid id = **next;
      if (!visited.insert(id).second) break;  // the groups form a loop
      if (auto found = map->find(NodeRef::group(id)); found != map->end()) {
        status.inherited = found->second;
        status.inherited_from = id;
        break;
      }
      auto group = store_detail::get_group(db, id);
      if (!group) break;
      *next = group->parent_id;
    }

    if (auto found = map->find(node); found != map->end()) status.own = found->second;
    status.effective = status.own.value_or(status.inherited);
    return status;
  });
}

Store::Result<std::uint64_t> prune_session_logging(Store& store, const std::unordered_set<Uuid>& host_ids,
                                                   const std::unordered_set<Uuid>& group_ids) {
  // One transaction, so a switch set while the sweep runs is either kept or
  // judged with the rest, never half of each.
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::uint64_t> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto keys = sql::query_all(db, "SELECT node FROM session_logging", sql::first_text);
    if (!keys) return tl::unexpected(std::move(keys.error()));
    std::uint64_t removed = 0;
    for (const std::string& key : *keys) {
      const auto node = parse_node_key(key);
      if (node && (node->is_host() ? host_ids.contains(node->id) : group_ids.contains(node->id))) continue;
      if (auto ok = delete_switch(db, key); !ok) return tl::unexpected(std::move(ok.error()));
      ++removed;
    }
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return removed;
  });
}

}  // namespace qor
