#include "qor/workspace/workspace_rows.hpp"

#include <functional>
#include <string>
#include <utility>

#include "qor/store/backup_merge.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"
#include "qor/workspace/workspace_layout.hpp"

namespace qor {
namespace {

constexpr std::string_view kSelect = "SELECT id,name,automatic,data,created_at,updated_at FROM workspaces ";

sql::Result<Workspace> workspace_from_row(const sql::Statement& row) {
  sql::RowReader read(row);
  Workspace workspace;
  workspace.id = read.uuid(0);
  workspace.name = read.text(1);
  workspace.automatic = read.boolean(2);
  const std::string data = read.text(3);
  workspace.created_at = read.i64(4);
  workspace.updated_at = read.i64(5);
  if (auto windows = json::from_text<std::vector<WorkspaceWindow>>(data)) workspace.windows = std::move(*windows);
  return read.finish(std::move(workspace));
}

std::string id_text(const Uuid& id) { return id.to_string(); }

sql::Result<std::optional<Workspace>> find(sql::Connection& db, const Uuid& id) {
  return sql::query_first(db, std::string(kSelect) + "WHERE id=?1", workspace_from_row, id_text(id));
}

WorkspaceResult<Workspace> found_or_missing(sql::Result<std::optional<Workspace>> row) {
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return tl::unexpected(CoreError::not_found("workspace"));
  return std::move(**row);
}

}  // namespace

WorkspaceResult<std::vector<Workspace>> list_workspaces(Store& store) {
  return store.with_connection([&](sql::Connection& db) {
    return sql::query_all(db, std::string(kSelect) + "ORDER BY updated_at DESC, name ASC", workspace_from_row);
  });
}

WorkspaceResult<Workspace> get_workspace(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) { return found_or_missing(find(db, id)); });
}

WorkspaceResult<std::optional<Workspace>> automatic_workspace(Store& store) {
  return store.with_connection([&](sql::Connection& db) {
    return sql::query_first(db, std::string(kSelect) + "WHERE automatic=1 ORDER BY created_at LIMIT 1",
                            workspace_from_row);
  });
}

WorkspaceResult<Workspace> save_workspace(Store& store, Workspace workspace) {
  auto name = normalize_workspace_name(workspace.name);
  if (!name) return tl::unexpected(std::move(name.error()));
  workspace.name = std::move(*name);
  const std::string data = json::to_json(workspace.windows);
  return store.with_connection([&](sql::Connection& db) -> WorkspaceResult<Workspace> {
    auto tx = sql::Transaction::begin(db);
    if (!tx) return tl::unexpected(std::move(tx.error()));
    auto existing = find(db, workspace.id);
    if (!existing) return tl::unexpected(std::move(existing.error()));
    if (!*existing) {
      auto count = sql::query_first(db, "SELECT COUNT(*) FROM workspaces", [](const sql::Statement& row) {
        return row.i64(0);
      });
      if (!count) return tl::unexpected(std::move(count.error()));
      if (count->value_or(0) >= static_cast<std::int64_t>(kMaxWorkspaces)) {
        return tl::unexpected(CoreError::invalid_input("up to " + std::to_string(kMaxWorkspaces) +
                                                       " workspaces can be saved; delete one first"));
      }
    }
    if (auto ok = sql::run(db,
                           "INSERT INTO workspaces (id,name,automatic,data,created_at,updated_at)"
                           " VALUES (?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
                           " data=excluded.data, updated_at=excluded.updated_at",
                           id_text(workspace.id), workspace.name, static_cast<std::int64_t>(workspace.automatic ? 1 : 0),
                           data, workspace.created_at, workspace.updated_at);
        !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    auto stored = found_or_missing(find(db, workspace.id));
    if (!stored) return stored;
    if (auto committed = tx->commit(); !committed) return tl::unexpected(std::move(committed.error()));
    return stored;
  });
}

WorkspaceResult<Workspace> rename_workspace(Store& store, const Uuid& id, std::string_view name, std::int64_t now) {
  auto normalized = normalize_workspace_name(name);
  if (!normalized) return tl::unexpected(std::move(normalized.error()));
  return store.with_connection([&](sql::Connection& db) -> WorkspaceResult<Workspace> {
    if (auto ok = sql::run(db, "UPDATE workspaces SET name=?1, updated_at=?2 WHERE id=?3", *normalized, now,
                           id_text(id));
        !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    return found_or_missing(find(db, id));
  });
}

WorkspaceResult<Workspace> delete_workspace(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> WorkspaceResult<Workspace> {
    auto existing = found_or_missing(find(db, id));
    if (!existing) return existing;
    if (auto ok = sql::run(db, "DELETE FROM workspaces WHERE id=?1", id_text(id)); !ok) {
      return tl::unexpected(std::move(ok.error()));
    }
    return existing;
  });
}

WorkspaceResult<WorkspaceSettings> load_workspace_settings(Store& store) {
  return store.get_setting_or<WorkspaceSettings>(settings_key::kWorkspaceSettings, WorkspaceSettings{});
}

tl::expected<void, CoreError> save_workspace_settings(Store& store, const WorkspaceSettings& settings) {
  return store.put_setting(settings_key::kWorkspaceSettings, settings);
}

// The user's own workspaces and the settings; the automatic one stays out.
namespace {

using K = ObjectKind;

// The references of a workspace's tabs passed through `lookup`, which gives
// the id to use instead or nothing (the reference then stays as it is);
// terminal panes lose their session ids, which name sessions of another run.
using IdLookup = std::function<std::optional<Uuid>(ObjectKind, const Uuid&)>;

void remap_target(std::optional<SessionTarget>& target, const IdLookup& lookup) {
  if (!target) return;
  if (auto* host = std::get_if<SessionTarget::Host>(&target->kind)) {
    if (auto id = lookup(K::Host, host->host_id)) host->host_id = *id;
    if (host->account_id) {
      if (auto id = lookup(K::Account, *host->account_id)) host->account_id = *id;
    }
  }
}

void remap_pane(WorkspacePane& pane, const IdLookup& lookup) {
  if (auto* leaf = std::get_if<PaneLeaf>(&pane.node)) {
    remap_target(leaf->target, lookup);
    leaf->session_id.reset();
  } else if (auto* split = std::get_if<PaneSplit>(&pane.node)) {
    remap_pane(*split->a, lookup);
    remap_pane(*split->b, lookup);
  }
}

void remap_workspace(Workspace& workspace, const IdLookup& lookup) {
  auto dashboard = [&](Uuid& id) {
    if (auto found = lookup(K::Dashboard, id)) id = *found;
  };
  for (WorkspaceWindow& window : workspace.windows) {
    for (WorkspaceTab& tab : window.tabs) {
      if (auto* terminal = std::get_if<TerminalTab>(&tab.kind)) {
        remap_pane(terminal->layout, lookup);
        if (terminal->side_panel) remap_target(terminal->side_panel->pane.target, lookup);
      } else if (auto* files = std::get_if<FilesTab>(&tab.kind)) {
        for (auto& pane : files->panes) remap_target(pane.target, lookup);
      } else if (auto* board = std::get_if<DashboardTab>(&tab.kind)) {
        dashboard(board->dashboard_id);
      } else if (auto* placeholder = std::get_if<PlaceholderTab>(&tab.kind)) {
        remap_target(placeholder->target, lookup);
        if (placeholder->dashboard_id) dashboard(*placeholder->dashboard_id);
      }
    }
  }
}

// A workspace is recognised by its name and compared by its layout with
// its references translated; one written from a file is a saved one.
BackupMerge workspace_merge() {
  return BackupMerge{
      .kind = K::Workspace,
      .check = [](BackupPayload& p, std::vector<std::string>& notes) { drop_repeated_ids(p.workspaces, "workspace", notes); },
      .ids = [](const BackupPayload& p) { return record_ids(p.workspaces); },
      .match =
          [](ImportPlan& plan) {
            auto named = [](const Workspace& w) { return match_name(w.name); };
            match_import_records(plan, K::Workspace, match_entries(plan.file->workspaces, named),
                                 match_entries(plan.current->workspaces, named), true);
          },
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::Workspace, plan.file->workspaces, plan.current->workspaces, true,
                             [&](const Workspace& r, const Workspace* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = r.name;
                               std::size_t tabs = 0;
                               for (const auto& w : r.windows) tabs += w.tabs.size();
                               item.detail = std::to_string(r.windows.size()) +
                                             (r.windows.size() == 1 ? " window, " : " windows, ") +
                                             std::to_string(tabs) + (tabs == 1 ? " tab" : " tabs");
                               if (!o) return;
                               item.existing_name = o->name;
                               d.add_if(r.name != o->name, "name");
                               Workspace copy = r;
                               remap_workspace(copy, [&](ObjectKind kind, const Uuid& id) {
                                 return translate_reference(plan, kind, id);
                               });
                               d.add_if(json::to_json(copy.windows) != json::to_json(o->windows), "layout");
                             });
          },
      .write =
          [](ImportMerge& m) {
            auto names = names_of(m.plan.current->workspaces, [](const Workspace& w) { return w.name; });
            m.write(K::Workspace, m.plan.file->workspaces, m.set.records.workspaces, [&](Workspace& w, const MergeResolution& r) {
              w.id = ImportMerge::target_uuid(r);
              w.automatic = false;
              w.updated_at = m.now;
              remap_workspace(w, [&](ObjectKind kind, const Uuid& id) { return m.ref(kind, id); });
              if (r.copy) w.name = unique_name(w.name, names);
              return true;
            });
          },
  };
}

}  // namespace

tl::expected<void, CoreError> remember_last_workspace(Store& store, const Uuid& id) {
  auto settings = load_workspace_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  if (settings->last_id == id) return {};
  settings->last_id = id;
  return save_workspace_settings(store, *settings);
}

void add_workspace_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {{"workspaces", "id,name,automatic,data,created_at,updated_at", "id,name,automatic,data,created_at,updated_at"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto workspaces = list_workspaces(store);
        if (!workspaces) return tl::unexpected(std::move(workspaces.error()));
        for (auto& workspace : *workspaces) {
          if (!workspace.automatic) payload.workspaces.push_back(std::move(workspace));
        }
        auto settings = load_workspace_settings(store);
        if (!settings) return tl::unexpected(std::move(settings.error()));
        payload.workspace_settings = std::move(*settings);
        return {};
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (!has_category(categories, BackupCategory::Workspaces)) return {};
        return db.exec("DELETE FROM workspaces WHERE automatic=0;");
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const Workspace& w : set.records.workspaces) {
          auto name = normalize_workspace_name(w.name);
          // The row keeps the windows as its data.
          Workspace stored = w;
          stored.automatic = false;
          stored.name = name ? *name : std::string("Workspace");
          auto ok = sql::run(db,
                             "INSERT INTO workspaces (id,name,automatic,data,created_at,updated_at) VALUES "
                             "(?1,?2,0,?3,?4,?5)\n"
                             "ON CONFLICT(id) DO UPDATE SET name=excluded.name, data=excluded.data,\n"
                             "  updated_at=excluded.updated_at, automatic=0",
                             stored.id, stored.name, json::to_json(stored.windows), stored.created_at,
                             stored.updated_at);
          if (!ok) return ok;
        }
        if (!set.records.workspace_settings) return {};
        return put_setting_in(db, settings_key::kWorkspaceSettings, json::to_json(*set.records.workspace_settings));
      },
      {},
      {workspace_merge()},
      {},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        if (!has_category(categories, BackupCategory::Workspaces)) {
          payload.workspaces.clear();
          payload.workspace_settings.reset();
        }
        std::erase_if(payload.workspaces, [](const Workspace& w) { return w.automatic; });
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        // A replace keeps the automatic workspace.
        if (!has_category(categories, BackupCategory::Workspaces)) return;
        std::erase_if(payload.workspaces, [](const Workspace& w) { return !w.automatic; });
        payload.workspace_settings.reset();
      }});
}

}  // namespace qor
