// The metrics module: the hub with what it needs of the engine (the store,
// the background prompts, the shared pool, the bus), each reached through the
// context, which holds the engine weakly.

#include "engine/modules/metrics/metrics_module.hpp"

#include <asio/system_executor.hpp>

#include "module/method_registry.hpp"
#include "qor/health/health_state.hpp"
#include "qor/metrics/host_platforms.hpp"
#include "qor/metrics/metrics_hub.hpp"
#include "qor/metrics/monitor.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace {

std::shared_ptr<MetricsHub> make_metrics_hub(const std::shared_ptr<ModuleContext>& context) {
  PublishEvent publish = [context](Event event) { context->publish(std::move(event)); };
  MetricsHub::Deps deps;
  deps.publish = publish;
  deps.health = std::make_shared<HealthState>(publish);
  deps.plan = [context, plans = std::make_shared<MonitorPlanCache>()](
                  const std::vector<Uuid>& wanted) -> tl::expected<MonitorPlan, CoreError> {
    auto store = context->store();
    if (!store) return tl::unexpected(std::move(store.error()));
    return plans->plan(*store, context->background_prompts(), context->blocking_handle(), wanted);
  };
  deps.monitor = [](std::shared_ptr<MetricsHub> hub, MonitorArgs args) {
    return metrics_loop(std::move(hub), std::move(args));
  };
  deps.clock = context->clock_handle();
  deps.blocking = context->blocking_handle();
  deps.connections = [context]() -> std::shared_ptr<ConnectionPool> { return context->connection_pool(); };
  deps.executor = [connections = deps.connections]() -> asio::any_io_executor {
    auto pool = connections();
    return pool ? pool->executor() : asio::any_io_executor(asio::system_executor());
  };
  return MetricsHub::create(std::move(deps));
}

}  // namespace

MetricsModule::MetricsModule(std::shared_ptr<ModuleContext> context)
    : Module(std::move(context)), hub_(make_metrics_hub(context_handle())) {
  this->context().provide(health());
  this->context().provide(std::make_shared<HealthRunContext>(health_context()));
  this->context().provide(sampled_host_platforms(hub_));
}

const std::shared_ptr<HealthState>& MetricsModule::health() const noexcept { return hub_->health(); }

HealthRunContext MetricsModule::health_context() const {
  HealthRunContext run;
  run.store = [context = context_handle()]() { return context->store(); };
  run.health = health();
  run.clock = context().clock_handle();
  run.pool = context().blocking_handle();
  return run;
}

void MetricsModule::start(Runtime& runtime) {
  runtime.spawn(MetricsHub::scheduler_task(hub_));
  runtime.spawn(health_run_task(health_context()));
}

void MetricsModule::on_unlocked(const std::shared_ptr<Store>& store) { hub_->on_unlocked(store); }
void MetricsModule::on_locked() { hub_->on_locked(); }
void MetricsModule::on_inventory_changed(const InventoryNotice& notice) { hub_->on_inventory_changed(notice); }

namespace methods {
void add_metrics_methods(MethodRegistry& r);
}

std::shared_ptr<Module> make_metrics_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<MetricsModule>(std::move(context));
}

void add_metrics_module_methods(methods::MethodRegistry& r) { methods::add_metrics_methods(r); }

}  // namespace qor
