// The overview of host updates and the checks the user asks for; the reply
// carries the checked hosts' rows.

#include <utility>

#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/module/on_store.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_overview.hpp"
#include "qor/updates/update_windows.hpp"
#include "qor/updates/updates_requests.hpp"
#include "updates/update_host_check.hpp"
#include "updates/user_update_checks.hpp"
#include "engine/modules/updates/updates_module.hpp"

namespace qor {
namespace methods {
namespace {

std::optional<HostUpdatesRow> row_of(UpdatesModule& module, Store& store, const Uuid& host_id) {
  return host_update_row(module.ports(), module.registries(), store, host_id);
}

Reply list_host_updates(UpdatesModule& module, Store& store) {
  auto context = load_update_context(store);
  if (!context) return tl::unexpected(std::move(context.error()));
  const std::int64_t now = module.context().clock().system_ms();
  const WindowZone zone = module.registries().zone();
  std::vector<HostUpdatesRow> rows;
  for (const Host& host : context->tree.hosts) {
    HostUpdatesRow row = build_host_updates_row(store, *context, host, now, zone);
    std::tie(row.checking, row.running) = module.host_activity(host.id);
    rows.push_back(std::move(row));
  }
  return api::Response::of(api::ResponseKind::HostUpdates, rows);
}

asio::awaitable<Reply> check_updates_request(UpdatesModule& module, api::CheckUpdates& fields) {
  const ModuleContext& context = module.context();
  // Each store step is a named lambda: g++ 12 frees a temporary lambda's
  // captures twice when it is built inside a co_await.
  auto choose = [ids = fields.host_ids](Store& store) { return choose_update_check_targets(store, ids); };
  auto targets = co_await context.on_store(std::move(choose));
  if (!targets) co_return tl::unexpected(std::move(targets.error()));
  auto ssh = context.ssh_context(fields.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context.connection_pool();
  auto executor = context.executor();
  if (!pool || !executor) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  HostCheckEnv env{module.ports(), module.registries_handle(), std::move(pool), std::move(*ssh)};
  co_await check_update_targets(std::move(env), *targets, *executor);

  auto collect = [&](Store& store) -> tl::expected<std::vector<HostUpdatesRow>, CoreError> {
    std::vector<HostUpdatesRow> out;
    for (const UpdateCheckTarget& target : *targets) {
      if (auto row = row_of(module, store, target.host_id)) out.push_back(std::move(*row));
    }
    return out;
  };
  auto rows = co_await context.on_store(std::move(collect));
  if (!rows) co_return tl::unexpected(std::move(rows.error()));
  co_return api::Response::of(api::ResponseKind::HostUpdates, *rows);
}

}  // namespace

void add_update_check_methods(MethodRegistry& r) {
  r.add<&list_host_updates>(api::Method::ListHostUpdates, kOpenStore);
  r.add<api::CheckUpdates, &check_updates_request>();
}

}  // namespace methods
}  // namespace qor
