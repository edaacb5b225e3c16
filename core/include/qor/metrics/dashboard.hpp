#pragma once

// The user's dashboards: named boards of tiles on a 12-column grid, each
// tile showing one host or every host of a group (and of the groups below
// it) with its own alert thresholds.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/metrics/metric_records.hpp"

namespace qor {

enum class DashboardView : std::uint8_t { Tiles, Table };
constexpr auto json_enum_names(DashboardView) { return std::array<std::string_view, 2>{"tiles", "table"}; }

struct TileHost {
  Uuid host_id;
  friend bool operator==(const TileHost&, const TileHost&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("TileTarget", "host", json::field("hostId", &TileHost::host_id));
  }
};

struct TileGroup {
  Uuid group_id;
  friend bool operator==(const TileGroup&, const TileGroup&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("TileTarget", "group", json::field("groupId", &TileGroup::group_id));
  }
};

struct TileTarget {
  std::variant<TileHost, TileGroup> value;
  friend bool operator==(const TileTarget&, const TileTarget&) = default;
  static constexpr auto json_fields() { return json::tagged("TileTarget", "kind", &TileTarget::value); }
};

struct DashboardTile {
  Uuid id;
  TileTarget target;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  Thresholds thresholds;
  friend bool operator==(const DashboardTile&, const DashboardTile&) = default;
  static constexpr auto json_fields() {
    using T = DashboardTile;
    return json::record("DashboardTile", json::field("id", &T::id), json::field("target", &T::target),
                        json::field("x", &T::x), json::field("y", &T::y), json::field("w", &T::w),
                        json::field("h", &T::h), json::field("thresholds", &T::thresholds));
  }
};

struct Dashboard {
  Uuid id;
  std::string name;
  DashboardView view = DashboardView::Tiles;
  std::vector<DashboardTile> tiles;
  friend bool operator==(const Dashboard&, const Dashboard&) = default;
  static constexpr auto json_fields() {
    using D = Dashboard;
    return json::record("Dashboard", json::field("id", &D::id), json::field("name", &D::name),
                        json::field("view", &D::view), json::field("tiles", &D::tiles));
  }
};

inline constexpr std::size_t kDashboardNameMaxChars = 100;
inline constexpr std::size_t kDashboardMaxTiles = 1000;

}  // namespace qor

// A request may name the view by its number (0 tiles, 1 table) as well as by
// its name; stored text and documents take names only.
template <>
struct qor::json::Codec<qor::DashboardView> {
  static Status read(DashboardView& out, const Value& in, Route route);
  static Status read(DashboardView& out, TextReader& in);
  static void write(Writer& out, const DashboardView& value);
};

extern template struct qor::json::Codec<qor::TileTarget>;
extern template struct qor::json::Codec<qor::DashboardTile>;
extern template struct qor::json::Codec<qor::Dashboard>;
extern template struct qor::json::Codec<std::vector<qor::Dashboard>>;
