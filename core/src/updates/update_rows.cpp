#include "qor/updates/update_rows.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "qor/events/events.hpp"
#include "qor/inventory/inventory_ids.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

struct TextPair {
  std::string key;
  std::string data;
};

sql::Result<TextPair> pair_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  TextPair pair{r.text(0), r.text(1)};
  return r.finish(std::move(pair));
}

HostUpdateState state_or_empty(std::string_view data) {
  auto state = json::from_text<HostUpdateState>(data);
  return state ? std::move(*state) : HostUpdateState{};
}

sql::Result<HostUpdateState> read_state(sql::Connection& db, const Uuid& host_id) {
  auto row = sql::query_first(db, "SELECT data FROM update_states WHERE host_id=?1", sql::first_text, host_id);
  if (!row) return tl::unexpected(std::move(row.error()));
  return *row ? state_or_empty(**row) : HostUpdateState{};
}

sql::Status write_state(sql::Connection& db, const Uuid& host_id, const HostUpdateState& state) {
  return sql::run(db, "INSERT OR REPLACE INTO update_states (host_id, data) VALUES (?1, ?2)", host_id,
                  json::to_json(state));
}

sql::Result<std::vector<TextPair>> all_pairs(sql::Connection& db, std::string_view query) {
  return sql::query_all(db, query, pair_from_row);
}

}  // namespace

UpdateResult<HostUpdateState> get_update_state(Store& store, const Uuid& host_id) {
  return store.with_connection([&](sql::Connection& db) { return read_state(db, host_id); });
}

UpdateResult<void> put_update_state(Store& store, const Uuid& host_id, const HostUpdateState& state) {
  return store.with_connection([&](sql::Connection& db) { return write_state(db, host_id, state); });
}

UpdateResult<UpdateStates> all_update_states(Store& store) {
  auto rows = store.with_connection(
      [](sql::Connection& db) { return all_pairs(db, "SELECT host_id, data FROM update_states"); });
  if (!rows) return tl::unexpected(std::move(rows.error()));
  UpdateStates states;
  for (const TextPair& row : *rows) {
    auto id = Uuid::parse(row.key);
    auto state = json::from_text<HostUpdateState>(row.data);
    if (id && state) states.emplace(*id, std::move(*state));
  }
  return states;
}

UpdateResult<HostUpdateState> modify_update_state(Store& store, const Uuid& host_id,
                                                  const std::function<void(HostUpdateState&)>& change) {
  return store.with_connection([&](sql::Connection& db) -> UpdateResult<HostUpdateState> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto state = read_state(db, host_id);
    if (!state) return tl::unexpected(std::move(state.error()));
    change(*state);
    if (auto ok = write_state(db, host_id, *state); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return std::move(*state);
  });
}

UpdateResult<UpdateSettingsMap> all_update_settings(Store& store) {
  auto rows = store.with_connection(
      [](sql::Connection& db) { return all_pairs(db, "SELECT node, data FROM update_settings"); });
  if (!rows) return tl::unexpected(std::move(rows.error()));
  UpdateSettingsMap map;
  for (const TextPair& row : *rows) {
    auto node = parse_node_key(row.key);
    auto settings = json::from_text<UpdateSettings>(row.data);
    if (node && settings) map.emplace(*node, std::move(*settings));
  }
  return map;
}

UpdateResult<void> set_update_settings(Store& store, const NodeRef& node, const UpdateSettings& settings) {
  const std::string key = node_key(node);
  return store.with_connection([&](sql::Connection& db) -> sql::Status {
    if (settings.all_unset()) return sql::run(db, "DELETE FROM update_settings WHERE node=?1", key);
    return sql::run(db, "INSERT OR REPLACE INTO update_settings (node, data) VALUES (?1, ?2)", key,
                    json::to_json(settings));
  });
}

UpdateResult<std::uint64_t> prune_update_rows(Store& store) {
  return store.with_connection([&](sql::Connection& db) -> UpdateResult<std::uint64_t> {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return tl::unexpected(std::move(transaction.error()));
    auto hosts = inventory_ids(db, InventoryRows::Hosts);
    if (!hosts) return tl::unexpected(std::move(hosts.error()));
    auto groups = inventory_ids(db, InventoryRows::Groups);
    if (!groups) return tl::unexpected(std::move(groups.error()));
    const std::unordered_set<std::string> host_ids(hosts->begin(), hosts->end());
    const std::unordered_set<std::string> group_ids(groups->begin(), groups->end());
    std::uint64_t removed = 0;

    auto states = sql::query_all(db, "SELECT host_id FROM update_states", sql::first_text);
    if (!states) return tl::unexpected(std::move(states.error()));
    for (const std::string& id : *states) {
      if (host_ids.contains(id)) continue;
      if (auto ok = sql::run(db, "DELETE FROM update_states WHERE host_id=?1", id); !ok) {
        return tl::unexpected(std::move(ok.error()));
      }
      ++removed;
    }
    auto nodes = sql::query_all(db, "SELECT node FROM update_settings", sql::first_text);
    if (!nodes) return tl::unexpected(std::move(nodes.error()));
    for (const std::string& key : *nodes) {
      const auto node = parse_node_key(key);
      const std::string id = node ? node->id.to_string() : std::string();
      if (node && (node->is_host() ? host_ids.contains(id) : group_ids.contains(id))) continue;
      if (auto ok = sql::run(db, "DELETE FROM update_settings WHERE node=?1", key); !ok) {
        return tl::unexpected(std::move(ok.error()));
      }
      ++removed;
    }
    if (auto ok = transaction->commit(); !ok) return tl::unexpected(std::move(ok.error()));
    return removed;
  });
}

namespace {

// Only entries whose node is in the backup and that set something; group
// entries first, by the node's key text.
std::vector<UpdateSettingsRecord> exported_update_settings(const UpdateSettingsMap& stored,
                                                           const std::vector<Group>& groups,
                                                           const std::vector<Host>& hosts) {
  std::set<Uuid> group_ids, host_ids;
  for (const auto& g : groups) group_ids.insert(g.id);
  for (const auto& h : hosts) host_ids.insert(h.id);
  std::vector<UpdateSettingsRecord> out;
  for (const auto& [node, settings] : stored) {
    if (settings.all_unset()) continue;
    if (node.is_group() ? !group_ids.contains(node.id) : !host_ids.contains(node.id)) continue;
    out.push_back({node, settings});
  }
  std::stable_sort(out.begin(), out.end(), [](const UpdateSettingsRecord& a, const UpdateSettingsRecord& b) {
    return node_key(a.node) < node_key(b.node);
  });
  return out;
}

}  // namespace

// Reads the payload's groups and hosts: added after the inventory's part.
namespace {

UpdateSettings settings_of(const std::optional<std::vector<UpdateSettingsRecord>>& list, const NodeRef& node) {
  if (list) {
    for (const auto& r : *list) {
      if (r.node == node) return r.settings;
    }
  }
  return UpdateSettings{};
}

// A group's or host's update settings ride with it: a matched group or host
// whose settings differ from the store's is a conflict on them, and its
// settings go where it went.
BackupMerge update_settings_merge() {
  using K = ObjectKind;
  return BackupMerge{
      .kind = std::nullopt,
      .describe =
          [](ImportPlan& plan) {
            if (!plan.file->update_settings) return;
            for (ImportConflict& item : plan.items) {
              if ((item.kind != K::Group && item.kind != K::Host) || item.status == ConflictStatus::New) continue;
              const auto local = matched_local_id(plan, item.kind, item.id);
              if (!local) continue;
              const auto file_id = Uuid::parse(item.id);
              const auto local_id = Uuid::parse(*local);
              if (!file_id || !local_id) continue;
              const NodeKind kind = item.kind == K::Group ? NodeKind::Group : NodeKind::Host;
              if (settings_of(plan.file->update_settings, NodeRef{kind, *file_id}) ==
                  settings_of(plan.current->update_settings, NodeRef{kind, *local_id})) {
                continue;
              }
              item.differences.emplace_back("update settings");
              item.status = ConflictStatus::Conflict;
            }
          },
      .write =
          [](ImportMerge& m) {
            if (!m.plan.file->update_settings) return;
            auto& into = m.set.records.update_settings.emplace();
            for (const UpdateSettingsRecord& entry : *m.plan.file->update_settings) {
              const MergeResolution* r = m.resolution(entry.node.is_host() ? K::Host : K::Group, entry.node.id.to_string());
              if (r == nullptr || r->action == MergeAction::Keep) continue;
              into.push_back({NodeRef{entry.node.kind, ImportMerge::target_uuid(*r)}, entry.settings});
            }
          },
  };
}

}  // namespace

void add_update_settings_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {{"update_settings", "node,data", "node,data"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto stored = all_update_settings(store);
        if (!stored) return tl::unexpected(std::move(stored.error()));
        payload.update_settings = exported_update_settings(*stored, payload.groups, payload.hosts);
        return {};
      },
      {},
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        if (set.replace_update_settings) {
          if (auto ok = db.exec("DELETE FROM update_settings;"); !ok) return ok;
        }
        if (!set.records.update_settings) return {};
        for (const auto& entry : *set.records.update_settings) {
          const std::string key = node_key(entry.node);
          auto ok = entry.settings.all_unset()
                        ? sql::run(db, "DELETE FROM update_settings WHERE node=?1", key)
                        : sql::run(db, "INSERT OR REPLACE INTO update_settings (node, data) VALUES (?1, ?2)", key,
                                   json::to_json(entry.settings));
          if (!ok) return ok;
        }
        return {};
      },
      {},
      {update_settings_merge()},
      {{230, Event(EventKind::UpdateSettingsChanged)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        if (!has_category(categories, BackupCategory::Hosts)) payload.update_settings.reset();
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Hosts)) payload.update_settings.emplace();
      }});
}

}  // namespace qor
