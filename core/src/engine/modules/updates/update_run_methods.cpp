// The update run requests: the preview of a request's plan, and the start
// of a run from it.

#include <algorithm>

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/module/on_store.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/updates_requests.hpp"
#include "updates/update_run_start.hpp"
#include "engine/modules/updates/updates_module.hpp"

namespace qor {
namespace methods {
namespace {

UpdatePreviewHost preview_row(const UpdateHostPlan& plan) {
  return UpdatePreviewHost{plan.host_id, plan.host_name,   plan.account,       plan.manager,     plan.base_update,
                           plan.reboot_required, plan.checked_at_ms, plan.command, plan.skip_reason, plan.note};
}

asio::awaitable<Reply> preview_update_run(UpdatesModule& module, api::PreviewUpdateRun& fields) {
  auto plan = [registries = module.registries_handle(), input = fields.input](Store& store) {
    return plan_update_run(store, *registries, input);
  };
  auto planned = co_await module.context().on_store(std::move(plan));
  if (!planned) co_return tl::unexpected(std::move(planned.error()));
  UpdatePreview preview;
  for (const UpdateHostPlan& host : planned->hosts) {
    preview.hosts.push_back(preview_row(host));
    if (!host.skip_reason) ++preview.runnable;
  }
  preview.rolling = planned->rolling;
  preview.name = planned->name;
  co_return api::Response::of(api::ResponseKind::UpdatePreview, preview);
}

asio::awaitable<Reply> start_update_run_request(UpdatesModule& module, api::StartUpdateRun& fields) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto plan = [registries = module.registries_handle(), input = fields.input](Store& s) {
    return plan_update_run(s, *registries, input);
  };
  auto planned = co_await context.on_store(std::move(plan));
  if (!planned) co_return tl::unexpected(std::move(planned.error()));
  const auto runnable =
      std::find_if(planned->hosts.begin(), planned->hosts.end(), [](const UpdateHostPlan& p) { return p.job != nullptr; });
  if (runnable == planned->hosts.end()) {
    co_return refuse("none of the chosen hosts can run this: " + planned->hosts.front().skip_reason.value_or(""));
  }
  auto ssh = context.ssh_context(fields.input.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto started = co_await start_update_run(module.ports(), module.registries_handle(), *store, std::move(*ssh), std::move(planned->name),
                                           std::move(planned->hosts), planned->rolling, false);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return api::Response::of(api::ResponseKind::FleetRun, *started);
}

}  // namespace

void add_update_run_methods(MethodRegistry& r) {
  r.add<api::PreviewUpdateRun, &preview_update_run>();
  r.add<api::StartUpdateRun, &start_update_run_request>();
}

}  // namespace methods
}  // namespace qor
