#include "qor/metrics/dashboard_rows.hpp"

#include <algorithm>

#include "qor/events/events.hpp"
#include "qor/base/text.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

using Edit = std::function<tl::expected<void, CoreError>(std::vector<Dashboard>&)>;

tl::expected<void, CoreError> edit_dashboards(Store& store, const Edit& edit) {
  return edit_setting_text(
      store, settings_key::kDashboards,
      [&](const std::optional<std::string>& stored) -> tl::expected<std::optional<std::string>, CoreError> {
        std::vector<Dashboard> list;
        if (stored) {
          auto read = json::from_text<std::vector<Dashboard>>(*stored);
          if (!read) {
            return tl::unexpected(
                CoreError::db("the stored dashboards cannot be read; they were kept and nothing was changed"));
          }
          list = std::move(*read);
        }
        if (auto edited = edit(list); !edited) return tl::unexpected(std::move(edited.error()));
        return json::to_json(list);
      });
}

}  // namespace

tl::expected<std::vector<Dashboard>, CoreError> list_dashboards(Store& store) {
  auto text = store.get_setting_text(settings_key::kDashboards);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return std::vector<Dashboard>{};
  return json::from_text<std::vector<Dashboard>>(**text).value_or(std::vector<Dashboard>{});
}

tl::expected<void, CoreError> store_dashboard(Store& store, const Dashboard& dashboard) {
  return edit_dashboards(store, [&](std::vector<Dashboard>& list) -> tl::expected<void, CoreError> {
    auto same = std::find_if(list.begin(), list.end(), [&](const Dashboard& d) { return d.id == dashboard.id; });
    if (same != list.end()) {
      *same = dashboard;
    } else {
      list.push_back(dashboard);
    }
    return {};
  });
}

tl::expected<void, CoreError> remove_dashboard(Store& store, const Uuid& id) {
  return edit_dashboards(store, [&](std::vector<Dashboard>& list) -> tl::expected<void, CoreError> {
    if (std::erase_if(list, [&](const Dashboard& d) { return d.id == id; }) == 0) {
      return tl::unexpected(CoreError::not_found("dashboard"));
    }
    return {};
  });
}

tl::expected<Dashboard, CoreError> normalise_dashboard(Dashboard dashboard) {
  dashboard.name = std::string(trim_white_space(dashboard.name));
  const std::size_t chars = char_count(dashboard.name);
  if (chars < 1 || chars > kDashboardNameMaxChars) {
    return tl::unexpected(CoreError::invalid_input("enter a dashboard name (up to 100 characters)"));
  }
  if (dashboard.tiles.size() > kDashboardMaxTiles) return tl::unexpected(CoreError::invalid_input("too many tiles"));
  if (dashboard.id.is_nil()) dashboard.id = Uuid::v4();
  for (DashboardTile& tile : dashboard.tiles) {
    if (tile.id.is_nil()) tile.id = Uuid::v4();
    tile.w = std::clamp<std::uint32_t>(tile.w, 1, 12);
    tile.h = std::clamp<std::uint32_t>(tile.h, 1, 12);
  }
  return dashboard;
}

namespace {

using K = ObjectKind;

// A file's tiles pointed at the store's hosts and groups; a tile whose
// target neither side holds goes.
std::vector<DashboardTile> translated_tiles(const ImportPlan& plan, const std::vector<DashboardTile>& tiles) {
  std::vector<DashboardTile> out;
  for (DashboardTile tile : tiles) {
    bool kept = true;
    std::visit(
        [&](auto& target) {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, TileHost>) {
            auto id = translate_reference(plan, K::Host, target.host_id);
            kept = id.has_value();
            if (id) target.host_id = *id;
          } else {
            auto id = translate_reference(plan, K::Group, target.group_id);
            kept = id.has_value();
            if (id) target.group_id = *id;
          }
        },
        tile.target.value);
    if (kept) out.push_back(std::move(tile));
  }
  return out;
}

// A dashboard is recognised by its name and compared by its tiles, their
// targets translated and their own ids aside.
BackupMerge dashboard_merge() {
  return BackupMerge{
      .kind = K::Dashboard,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.dashboards, [&](Dashboard& d) {
              d.name = std::string(trim_white_space(d.name));
              for (auto& tile : d.tiles) {
                tile.w = std::clamp<std::uint32_t>(tile.w, 1, 12);
                tile.h = std::clamp<std::uint32_t>(tile.h, 1, 12);
              }
              if (!d.name.empty() && d.name.size() <= 100 && d.tiles.size() <= 1000) return false;
              notes.emplace_back("A dashboard without a valid name was left out");
              return true;
            });
            drop_repeated_ids(p.dashboards, "dashboard", notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.dashboards); },
      .match =
          [](ImportPlan& plan) {
            auto named = [](const Dashboard& d) { return match_name(d.name); };
            match_import_records(plan, K::Dashboard, match_entries(plan.file->dashboards, named),
                                 match_entries(plan.current->dashboards, named), true);
          },
      .describe =
          [](ImportPlan& plan) {
            describe_records(plan, K::Dashboard, plan.file->dashboards, plan.current->dashboards, true,
                             [&](const Dashboard& r, const Dashboard* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = r.name;
                               item.detail = std::to_string(r.tiles.size()) + " tiles";
                               if (!o) return;
                               item.existing_name = o->name;
                               d.add_if(r.name != o->name, "name");
                               d.add_if(r.view != o->view, "view");
                               auto tiles = translated_tiles(plan, r.tiles);
                               bool differ = tiles.size() != o->tiles.size();
                               for (std::size_t i = 0; !differ && i < tiles.size(); ++i) {
                                 DashboardTile a = tiles[i];
                                 a.id = o->tiles[i].id;
                                 differ = !(a == o->tiles[i]);
                               }
                               d.add_if(differ, "tiles");
                             });
          },
      // The dashboards live as one list under one settings key.
      .write =
          [](ImportMerge& m) {
            const BackupPayload& c = *m.plan.current;
            auto names = names_of(c.dashboards, [](const Dashboard& d) { return d.name; });
            m.write_list(K::Dashboard, c.dashboards, m.plan.file->dashboards, names, m.set.records.dashboards,
                         [&](Dashboard& d, const MergeResolution& r) {
                           d.id = ImportMerge::target_uuid(r);
                           d.tiles = translated_tiles(m.plan, d.tiles);
                         });
          },
  };
}

}  // namespace

// Kept under one settings key.
void add_dashboard_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      {},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto dashboards = store.get_setting_or<std::vector<Dashboard>>(settings_key::kDashboards, {});
        if (!dashboards) return tl::unexpected(std::move(dashboards.error()));
        payload.dashboards = std::move(*dashboards);
        return {};
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (!has_category(categories, BackupCategory::Dashboards)) return {};
        return delete_setting_in(db, settings_key::kDashboards);
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        if (!set.whole_lists.contains(ObjectKind::Dashboard)) return {};
        return put_setting_in(db, settings_key::kDashboards, json::to_json(set.records.dashboards));
      },
      {},
      {dashboard_merge()},
      {{170, Event(EventKind::DashboardsChanged)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        if (!has_category(categories, BackupCategory::Dashboards)) payload.dashboards.clear();
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Dashboards)) payload.dashboards.clear();
      }});
}

}  // namespace qor
