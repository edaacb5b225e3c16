// The health requests: the entries kept in memory, after the saved
// certificate results were merged once, and a forced certificate check.

#include "engine/modules/health/health_module.hpp"
#include "module/method_registry.hpp"
#include "qor/health/certificate_runs.hpp"
#include "qor/health/health_requests.hpp"
#include "qor/health/health_state.hpp"
#include "qor/module/module_context.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

Reply get_health(HealthModule& module, Store& store, api::GetHealth& fields) {
  HealthState& health = module.context().service<HealthState>();
  if (auto loaded = ensure_certificates_loaded(health, store); !loaded) {
    return tl::unexpected(std::move(loaded.error()));
  }
  return api::Response::of(api::ResponseKind::Health, health.get_health(fields.host_ids));
}

asio::awaitable<Reply> check_certificates(HealthModule& module, api::CheckCertificates& fields) {
  HealthRunContext context = module.context().service<HealthRunContext>();
  auto run = co_await certificate_check_run(std::move(context), fields.host_id, true);
  if (!run) co_return tl::unexpected(std::move(run.error()));
  co_return api::Response::of(api::ResponseKind::Health, *run);
}

}  // namespace

void add_health_methods(MethodRegistry& r) {
  r.add<api::GetHealth, &get_health>(kOpenStore);
  r.add<api::CheckCertificates, &check_certificates>();
}

}  // namespace qor::methods
