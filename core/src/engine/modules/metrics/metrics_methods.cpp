// The metrics and dashboard requests, on the module's hub.

#include "engine/modules/metrics/metrics_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/metrics/metrics_requests.hpp"

namespace qor {
namespace methods {
namespace {

constexpr std::size_t kMaxClientBytes = 200;
constexpr std::size_t kMaxSubscribedHosts = 5000;

Reply metrics_subscribe(MetricsModule& module, api::MetricsSubscribe& fields) {
  if (fields.client.empty() || fields.client.size() > kMaxClientBytes || fields.host_ids.size() > kMaxSubscribedHosts) {
    return tl::unexpected(CoreError::invalid_input("invalid metrics subscription"));
  }
  module.hub().subscribe(fields.client, std::move(fields.host_ids), fields.foreground);
  return api::Response::unit();
}

Reply get_metrics(MetricsModule& module, Store&, api::GetMetrics& fields) {
  return api::Response::of(api::ResponseKind::Metrics, module.hub().get_metrics(fields.host_ids));
}

Reply metrics_refresh(MetricsModule& module, api::MetricsRefresh& fields) {
  if (auto refreshed = module.hub().refresh(fields.host_id); !refreshed) {
    return tl::unexpected(std::move(refreshed.error()));
  }
  return api::Response::unit();
}

Reply list_dashboards_method(MetricsModule&, Store& store) {
  auto list = list_dashboards(store);
  if (!list) return tl::unexpected(std::move(list.error()));
  return api::Response::of(api::ResponseKind::Dashboards, *list);
}

// Dashboards decide which hosts are monitored: the scheduler plans again at
// once after a change.
void dashboards_changed(MetricsModule& module) {
  module.context().events().publish(Event(EventKind::DashboardsChanged));
  module.hub().wake();
}

Reply save_dashboard(MetricsModule& module, Store& store, api::SaveDashboard& fields) {
  auto dashboard = normalise_dashboard(std::move(fields.dashboard));
  if (!dashboard) return tl::unexpected(std::move(dashboard.error()));
  if (auto stored = store_dashboard(store, *dashboard); !stored) return tl::unexpected(std::move(stored.error()));
  dashboards_changed(module);
  return api::Response::of(api::ResponseKind::Dashboard, *dashboard);
}

Reply delete_dashboard(MetricsModule& module, Store& store, api::DeleteDashboard& fields) {
  if (auto removed = remove_dashboard(store, fields.id); !removed) return tl::unexpected(std::move(removed.error()));
  dashboards_changed(module);
  return api::Response::unit();
}

}  // namespace

void add_metrics_methods(MethodRegistry& r) {
  r.add_inline<api::MetricsSubscribe, &metrics_subscribe>();
  r.add_inline<api::GetMetrics, &get_metrics>(kOpenStore);
  r.add_inline<api::MetricsRefresh, &metrics_refresh>();
  r.add<&list_dashboards_method>(api::Method::ListDashboards, kOpenStore);
  r.add<api::SaveDashboard, &save_dashboard>(kOpenStore);
  r.add<api::DeleteDashboard, &delete_dashboard>(kOpenStore);
}

}  // namespace methods
}  // namespace qor
