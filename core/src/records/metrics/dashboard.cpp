#include "qor/metrics/dashboard.hpp"

#include "qor/json/record_impl.hpp"

namespace qor::json {

Status Codec<DashboardView>::read(DashboardView& out, const Value& in, Route route) {
  if (route == Route::Request && in.kind() == Value::Kind::Unsigned) {
    auto index = detail::read_tag(in, detail::EnumInfo<DashboardView>::names, route);
    if (!index) return fail(std::move(index.error()));
    out = static_cast<DashboardView>(*index);
    return {};
  }
  auto index = detail::read_enum(in, detail::EnumInfo<DashboardView>::names, route);
  if (!index) return fail(std::move(index.error()));
  out = static_cast<DashboardView>(*index);
  return {};
}

Status Codec<DashboardView>::read(DashboardView& out, TextReader& in) {
  auto index = detail::read_enum(in, detail::EnumInfo<DashboardView>::names);
  if (!index) return fail(std::move(index.error()));
  out = static_cast<DashboardView>(*index);
  return {};
}

void Codec<DashboardView>::write(Writer& out, const DashboardView& value) {
  out.string(detail::EnumInfo<DashboardView>::names[static_cast<std::size_t>(value)]);
}

}  // namespace qor::json

template struct qor::json::Codec<qor::TileTarget>;
template struct qor::json::Codec<qor::DashboardTile>;
template struct qor::json::Codec<qor::Dashboard>;
template struct qor::json::Codec<std::vector<qor::Dashboard>>;
