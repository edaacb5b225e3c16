// The user's activity signal and the activity history. Every handler but
// `activity` reads or writes the store and runs on the blocking pool.

#include <utility>

#include "engine/modules/activity/activity_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_requests.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

using api::Response;
using api::ResponseKind;

// Sent by the page while the user types or clicks. It keeps an open vault
// from locking itself; while locked there is nothing to keep open, so the
// idle time is left alone and nothing fails.
Reply activity(ActivityModule& module) {
  if (module.context().store()) module.context().note_user_activity();
  return Response::unit();
}

Reply list_activity(ActivityModule&, Store& store, api::ListActivity& fields) {
  auto page = query_activity(store, fields.query);
  if (!page) return tl::unexpected(std::move(page.error()));
  return Response::of(ResponseKind::Activity, *page);
}

// Announced even when the history was already empty: every window drops
// what it shows.
Reply clear_activity(ActivityModule& module, Store& store) {
  if (auto cleared = qor::clear_activity(store); !cleared) return tl::unexpected(std::move(cleared.error()));
  module.context().publish(Event(EventKind::ActivityCleared));
  return Response::unit();
}

}  // namespace

void add_activity_methods(MethodRegistry& r) {
  r.add_inline<&activity>(api::Method::Activity);
  r.add<api::ListActivity, &list_activity>(kOpenStore);
  r.add<&clear_activity>(api::Method::ClearActivity, kOpenStore);
}

}  // namespace qor::methods
