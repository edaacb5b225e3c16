// The user's activity signal, the activity history, the application
// settings and the notes of groups and hosts. Every branch but `activity`
// reads or writes the store and runs on the blocking pool.

#include <utility>

#include "core/method_registry.hpp"
#include "qor/api/methods_inventory.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

using api::Response;
using api::ResponseKind;

// Sent by the page while the user types or clicks. It keeps an open vault
// from locking itself; while locked there is nothing to keep open, so the
// idle time is left alone and nothing fails.
Reply activity(Core& core) {
  if (core.store()) core.note_activity();
  return Response::unit();
}

Reply list_activity(Core& core, api::ListActivity& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto page = (*store)->query_activity(fields.query);
  if (!page) return tl::unexpected(std::move(page.error()));
  return Response::of(ResponseKind::Activity, *page);
}

// Announced even when the history was already empty: every window drops
// what it shows.
Reply clear_activity(Core& core) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto cleared = (*store)->clear_activity(); !cleared) return tl::unexpected(std::move(cleared.error()));
  core.events().publish(Event(EventKind::ActivityCleared));
  return Response::unit();
}

Reply get_settings(Core& core) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto settings = (*store)->load_app_settings();
  if (!settings) return tl::unexpected(std::move(settings.error()));
  return Response::of(ResponseKind::Settings, *settings);
}

// The reply and the event carry the settings as the request gave them; the
// store keeps its normalised copy (the update keys at their built-in
// values), so a later read may differ in those keys.
Reply update_settings(Core& core, api::UpdateSettings& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto current = (*store)->load_app_settings();
  if (!current) return tl::unexpected(std::move(current.error()));
  const std::uint32_t kept_retention_days = current->activity_retention_days;

  if (auto saved = (*store)->save_app_settings(fields.settings); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  core.events().publish(Event(EventKind::SettingsChanged, fields.settings));

  // Monitors and sync runners pick up new intervals and limits now rather
  // than at their next pass.
  core.notify_inventory(InventoryNotice{InventoryNotice::Kind::SettingsChanged, {}, std::nullopt});

  if (fields.settings.activity_retention_days != kept_retention_days) core.prune_old_records();
  return Response::of(ResponseKind::Settings, fields.settings);
}

Reply set_notes(Core& core, api::SetNotes& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto set = (*store)->set_notes(fields.node, fields.notes); !set) return tl::unexpected(std::move(set.error()));
  core.events().publish(Event(EventKind::TreeChanged));
  return Response::unit();
}

}  // namespace

void add_activity_methods(MethodRegistry& r) {
  r.add_inline<&activity>(api::Method::Activity);
  r.add<api::ListActivity, &list_activity>();
  r.add<&clear_activity>(api::Method::ClearActivity);
  r.add<&get_settings>(api::Method::GetSettings);
  r.add<api::UpdateSettings, &update_settings>();
  r.add<api::SetNotes, &set_notes>();
}

}  // namespace qor::methods
