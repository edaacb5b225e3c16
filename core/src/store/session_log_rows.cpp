// The per-node session logging switches. Each call takes the lock on its
// own; the inheritance walk is a sequence of such calls.

#include <string>
#include <utility>
#include <vector>

#include "qor/store/store.hpp"

namespace qor {
namespace {

sql::Status delete_switch(sql::Connection& db, std::string_view key) {
  auto statement = db.prepare("DELETE FROM session_logging WHERE node=?1");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, key); !ok) return ok;
  return statement->execute();
}

}  // namespace

Store::Status Store::set_session_logging(const NodeRef& node, std::optional<bool> enabled) {
  const std::string key = node_key(node);
  std::lock_guard lock(mutex_);
  if (!enabled) return delete_switch(conn_, key);
  auto statement = conn_.prepare("INSERT OR REPLACE INTO session_logging (node, enabled) VALUES (?1, ?2)");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (auto ok = statement->bind(1, key); !ok) return ok;
  if (auto ok = statement->bind_flag(2, *enabled); !ok) return ok;
  return statement->execute();
}

Store::Result<Store::SessionLoggingMap> Store::session_logging_map() {
  std::lock_guard lock(mutex_);
  auto statement = conn_.prepare("SELECT node, enabled FROM session_logging");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  SessionLoggingMap map;
  for (;;) {
    auto more = statement->step();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) return map;
    auto key = statement->text(0);
    if (!key) return tl::unexpected(std::move(key.error()));
    auto enabled = statement->i64(1);
    if (!enabled) return tl::unexpected(std::move(enabled.error()));
    if (auto node = parse_node_key(*key)) map[*node] = *enabled != 0;
  }
}

Store::Result<SessionLoggingStatus> Store::session_logging_for(const NodeRef& node) {
  auto map = session_logging_map();
  if (!map) return tl::unexpected(std::move(map.error()));

  std::optional<Uuid> next;
  if (node.is_host()) {
    auto host = get_host(node.id);
    if (!host) return tl::unexpected(std::move(host.error()));
    next = host->group_id;
  } else {
    auto group = get_group(node.id);
    if (!group) return tl::unexpected(std::move(group.error()));
    next = group->parent_id;
  }

  SessionLoggingStatus status;
  status.node = node;
  std::unordered_set<Uuid> visited;
  while (next) {
    const Uuid id = *next;
    if (!visited.insert(id).second) break;  // the groups form a loop
    if (auto found = map->find(NodeRef::group(id)); found != map->end()) {
      status.inherited = found->second;
      status.inherited_from = id;
      break;
    }
    auto group = get_group(id);
    if (!group) break;
    next = group->parent_id;
  }

  if (auto found = map->find(node); found != map->end()) status.own = found->second;
  status.effective = status.own.value_or(status.inherited);
  return status;
}

Store::Result<std::uint64_t> Store::prune_session_logging(const std::unordered_set<Uuid>& host_ids,
                                                          const std::unordered_set<Uuid>& group_ids) {
  // One transaction, so a switch set while the sweep runs is either kept or
  // judged with the rest, never half of each.
  std::lock_guard lock(mutex_);
  auto transaction = sql::Transaction::begin(conn_);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  std::vector<std::string> gone;
  {
    auto statement = conn_.prepare("SELECT node FROM session_logging");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    for (;;) {
      auto more = statement->step();
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) break;
      auto key = statement->text(0);
      if (!key) return tl::unexpected(std::move(key.error()));
      const auto node = parse_node_key(*key);
      const bool keep = node && (node->is_host() ? host_ids.contains(node->id) : group_ids.contains(node->id));
      if (!keep) gone.push_back(std::move(*key));
    }
  }
  for (const std::string& key : gone) {
    if (auto ok = delete_switch(conn_, key); !ok) return tl::unexpected(std::move(ok.error()));
  }
  if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
  return gone.size();
}

}  // namespace qor
