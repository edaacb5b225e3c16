// Terminal profiles.

#include <utility>

#include "engine/modules/session/session_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/session/profile_requests.hpp"
#include "qor/session/profile_deletion.hpp"
#include "qor/store/profile_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

Reply list_profiles(SessionModule&, Store& store) {
  auto profiles = qor::list_profiles(store);
  if (!profiles) return tl::unexpected(std::move(profiles.error()));
  return api::Response::of(api::ResponseKind::Profiles, *profiles);
}

Reply save_profile(SessionModule& module, Store& store, api::SaveProfile& fields) {
  auto saved = qor::save_profile(store, fields.profile);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  module.context().events().publish(Event(EventKind::ProfilesChanged));
  return api::Response::of(api::ResponseKind::Profile, *saved);
}

Reply delete_profile(SessionModule& module, Store& store, api::DeleteProfile& fields) {
  if (auto deleted = qor::delete_profile(store, fields.id); !deleted) {
    return tl::unexpected(std::move(deleted.error()));
  }
  module.context().events().publish(Event(EventKind::ProfilesChanged));
  return api::Response::unit();
}

}  // namespace

void add_profile_methods(MethodRegistry& r) {
  r.add<&list_profiles>(api::Method::ListProfiles, kOpenStore);
  r.add<api::SaveProfile, &save_profile>(kOpenStore);
  r.add<api::DeleteProfile, &delete_profile>(kOpenStore);
}

}  // namespace qor::methods
