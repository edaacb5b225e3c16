// The application settings, read and written on the blocking pool.

#include <utility>

#include "engine/modules/settings/settings_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/events.hpp"
#include "qor/settings/settings_requests.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

using api::Response;
using api::ResponseKind;

Reply get_settings(SettingsModule&, Store& store) {
  auto settings = load_app_settings(store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  return Response::of(ResponseKind::Settings, *settings);
}

// The reply and the event carry the settings as the request gave them; the
// store keeps its normalised copy (the update keys at their built-in
// values), so a later read may differ in those keys.
Reply update_settings(SettingsModule& module, Store& store, api::UpdateSettings& fields) {
  auto current = load_app_settings(store);
  if (!current) return tl::unexpected(std::move(current.error()));
  const std::uint32_t kept_retention_days = current->activity_retention_days;

  if (auto saved = save_app_settings(store, fields.settings, &module.context().settings()); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  module.context().publish(Event(EventKind::SettingsChanged, fields.settings));

  // Monitors and sync runners pick up new intervals and limits now rather
  // than at their next pass.
  module.context().notify_inventory(InventoryNotice{InventoryNotice::Kind::SettingsChanged, {}, std::nullopt});

  if (fields.settings.activity_retention_days != kept_retention_days) module.context().prune_old_records();
  return Response::of(ResponseKind::Settings, fields.settings);
}

}  // namespace

void add_settings_methods(MethodRegistry& r) {
  r.add<&get_settings>(api::Method::GetSettings, kOpenStore);
  r.add<api::UpdateSettings, &update_settings>(kOpenStore);
}

}  // namespace qor::methods
