// The metrics and dashboard requests, and the engine's monitoring: the hub
// built at start as a subsystem of the engine, its scheduler and the
// periodic certificate run started with the background tasks.

#include <asio/co_spawn.hpp>

#include "dispatch/method_registry.hpp"
#include "engine/core_state.hpp"
#include "metrics/metrics_engine.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/health/health_state.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/metrics/metrics_requests.hpp"
#include "qor/metrics/monitor.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace monitoring {

void install(Core& core) {
  WeakCore weak = core.weak();
  PublishEvent publish = [weak](Event event) {
    if (auto engine = weak.upgrade()) engine->events().publish(std::move(event));
  };
  MetricsHub::Deps deps;
  deps.publish = publish;
  deps.health = std::make_shared<HealthState>(publish);
  deps.plan = [weak, plans = std::make_shared<MonitorPlanCache>()](
                  const std::vector<Uuid>& wanted) -> tl::expected<MonitorPlan, CoreError> {
    auto engine = weak.upgrade();
    if (!engine) return tl::unexpected(CoreError::internal("core stopped"));
    auto store = engine->store();
    if (!store) return tl::unexpected(std::move(store.error()));
    return plans->plan(*store, engine->background_prompts(), engine->state()->blocking, wanted);
  };
  deps.monitor = [](std::shared_ptr<MetricsHub> hub, MonitorArgs args) { return metrics_loop(std::move(hub), std::move(args)); };
  deps.clock = core.state()->clock;
  deps.blocking = core.state()->blocking;
  deps.connections = [weak]() -> std::shared_ptr<ConnectionPool> {
    auto engine = weak.upgrade();
    return engine ? engine->connection_pool() : nullptr;
  };
  deps.executor = [connections = deps.connections]() -> asio::any_io_executor {
    auto pool = connections();
    return pool ? pool->executor() : asio::any_io_executor(asio::system_executor());
  };
  core.state()->subsystems.add(SubsystemSlot::Metrics, MetricsHub::create(std::move(deps)));
}

std::shared_ptr<MetricsHub> hub(const Core& core) {
  for (const auto& subsystem : core.state()->subsystems.in_order()) {
    if (auto found = std::dynamic_pointer_cast<MetricsHub>(subsystem)) return found;
  }
  return nullptr;
}

std::shared_ptr<HealthState> health(const Core& core) {
  auto metrics = hub(core);
  return metrics ? metrics->health() : nullptr;
}

HealthRunContext health_context(const Core& core) {
  HealthRunContext context;
  context.store = [weak = core.weak()]() { return weak.store(); };
  context.health = health(core);
  context.clock = core.state()->clock;
  context.pool = core.state()->blocking;
  return context;
}

void start_tasks(const Core& core, Runtime& runtime) {
  auto metrics = hub(core);
  if (!metrics) return;
  runtime.spawn(MetricsHub::scheduler_task(metrics));
  runtime.spawn(health_run_task(health_context(core)));
}

}  // namespace monitoring

namespace methods {
namespace {

constexpr std::size_t kMaxClientBytes = 200;
constexpr std::size_t kMaxSubscribedHosts = 5000;

Reply metrics_subscribe(Core& core, api::MetricsSubscribe& fields) {
  if (fields.client.empty() || fields.client.size() > kMaxClientBytes || fields.host_ids.size() > kMaxSubscribedHosts) {
    return tl::unexpected(CoreError::invalid_input("invalid metrics subscription"));
  }
  monitoring::hub(core)->subscribe(fields.client, std::move(fields.host_ids), fields.foreground);
  return api::Response::unit();
}

Reply get_metrics(Core& core, api::GetMetrics& fields) {
  if (auto store = core.store(); !store) return tl::unexpected(std::move(store.error()));
  return api::Response::of(api::ResponseKind::Metrics, monitoring::hub(core)->get_metrics(fields.host_ids));
}

Reply metrics_refresh(Core& core, api::MetricsRefresh& fields) {
  if (auto refreshed = monitoring::hub(core)->refresh(fields.host_id); !refreshed) {
    return tl::unexpected(std::move(refreshed.error()));
  }
  return api::Response::unit();
}

Reply list_dashboards_method(Core& core) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto list = list_dashboards(**store);
  if (!list) return tl::unexpected(std::move(list.error()));
  return api::Response::of(api::ResponseKind::Dashboards, *list);
}

// Dashboards decide which hosts are monitored: the scheduler plans again at
// once after a change.
void dashboards_changed(Core& core) {
  core.events().publish(Event(EventKind::DashboardsChanged));
  monitoring::hub(core)->wake();
}

Reply save_dashboard(Core& core, api::SaveDashboard& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto dashboard = normalise_dashboard(std::move(fields.dashboard));
  if (!dashboard) return tl::unexpected(std::move(dashboard.error()));
  if (auto stored = store_dashboard(**store, *dashboard); !stored) return tl::unexpected(std::move(stored.error()));
  dashboards_changed(core);
  return api::Response::of(api::ResponseKind::Dashboard, *dashboard);
}

Reply delete_dashboard(Core& core, api::DeleteDashboard& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto removed = remove_dashboard(**store, fields.id); !removed) return tl::unexpected(std::move(removed.error()));
  dashboards_changed(core);
  return api::Response::unit();
}

}  // namespace

void add_metrics_methods(MethodRegistry& r) {
  r.add_inline<api::MetricsSubscribe, &metrics_subscribe>();
  r.add_inline<api::GetMetrics, &get_metrics>();
  r.add_inline<api::MetricsRefresh, &metrics_refresh>();
  r.add<&list_dashboards_method>(api::Method::ListDashboards);
  r.add<api::SaveDashboard, &save_dashboard>();
  r.add<api::DeleteDashboard, &delete_dashboard>();
}

}  // namespace methods
}  // namespace qor
