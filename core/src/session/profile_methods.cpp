// Terminal profiles.

#include <utility>

#include "session/session_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/session/profile_requests.hpp"
#include "qor/session/profile_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

Reply list_profiles(SessionModule& module) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto profiles = qor::list_profiles(**store);
  if (!profiles) return tl::unexpected(std::move(profiles.error()));
  return api::Response::of(api::ResponseKind::Profiles, *profiles);
}

Reply save_profile(SessionModule& module, api::SaveProfile& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto saved = qor::save_profile(**store, fields.profile);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  module.context().events().publish(Event(EventKind::ProfilesChanged));
  return api::Response::of(api::ResponseKind::Profile, *saved);
}

Reply delete_profile(SessionModule& module, api::DeleteProfile& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto deleted = qor::delete_profile(**store, fields.id); !deleted) {
    return tl::unexpected(std::move(deleted.error()));
  }
  module.context().events().publish(Event(EventKind::ProfilesChanged));
  return api::Response::unit();
}

}  // namespace

void add_profile_methods(MethodRegistry& r) {
  r.add<&list_profiles>(api::Method::ListProfiles);
  r.add<api::SaveProfile, &save_profile>();
  r.add<api::DeleteProfile, &delete_profile>();
}

}  // namespace qor::methods
