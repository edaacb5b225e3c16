#include "qor/metrics/dashboard_rows.hpp"

#include <algorithm>

#include "qor/base/text.hpp"
#include "qor/store/backup_parts.hpp"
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
        if (!set.dashboards) return {};
        return put_setting_in(db, settings_key::kDashboards, json::to_json(*set.dashboards));
      },
      {}});
}

}  // namespace qor
