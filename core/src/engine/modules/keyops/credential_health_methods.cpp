// getCredentialHealth: a plain handler on the blocking pool, since the
// report reads the store and, for keys whose fields are missing, key files.

#include <algorithm>
#include <chrono>

#include "engine/modules/keyops/keyops_module.hpp"
#include "module/method_registry.hpp"
#include "qor/keyops/credential_health.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

Reply get_credential_health(KeyopsModule& module) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto settings = load_app_settings(**store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  const std::int64_t now = context.clock().system_ms();
  auto report = credential_health(**store, settings->key_max_age_days, now);
  if (!report) return tl::unexpected(std::move(report.error()));
  return api::Response::of(api::ResponseKind::CredentialHealth, *report);
}

}  // namespace

void add_credential_health_methods(MethodRegistry& r) { r.add<&get_credential_health>(api::Method::GetCredentialHealth); }

}  // namespace qor::methods
