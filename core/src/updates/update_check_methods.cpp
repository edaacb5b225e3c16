// The overview of host updates and the checks the user asks for: at most
// four hosts of one request at a time, each merged into its stored state
// in one transaction, its health summary and activity entry written, and
// its row announced when the check begins and when it ends.

#include <chrono>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/health/health_state.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_checker.hpp"
#include "qor/updates/update_overview.hpp"
#include "qor/updates/update_windows.hpp"
#include "qor/updates/updates_requests.hpp"
#include "updates/update_host_check.hpp"
#include "updates/updates_module.hpp"

namespace qor {
namespace methods {
namespace {

constexpr std::size_t kChecksAtOnce = 4;
constexpr Logger kCheckLog{"qor::updates"};

std::optional<HostUpdatesRow> row_of(UpdatesModule& module, Store& store, const Uuid& host_id) {
  return host_update_row(module.context(), module.registries(), store, host_id);
}

Reply list_host_updates(UpdatesModule& module) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto context = load_update_context(**store);
  if (!context) return tl::unexpected(std::move(context.error()));
  const std::int64_t now = module.context().clock().system_ms();
  const WindowZone zone = module.registries().zone();
  std::vector<HostUpdatesRow> rows;
  for (const Host& host : context->tree.hosts) {
    HostUpdatesRow row = build_host_updates_row(**store, *context, host, now, zone);
    std::tie(row.checking, row.running) = module.host_activity(host.id);
    rows.push_back(std::move(row));
  }
  return api::Response::of(api::ResponseKind::HostUpdates, rows);
}

struct CheckTarget {
  Uuid host_id;
  std::string name;
  UpdateAccount account;
};

tl::expected<std::vector<CheckTarget>, CoreError> choose_targets(Store& store, const std::vector<Uuid>& ids) {
  auto context = load_update_context(store);
  if (!context) return tl::unexpected(std::move(context.error()));
  std::vector<CheckTarget> targets;
  const auto add = [&](const Host& host, bool named) -> tl::expected<void, CoreError> {
    auto account = update_admin_account(store, host.id);
    if (!account) {
      if (!named) return {};
      return tl::unexpected(CoreError::invalid_input(host.name + " has no admin account; set one up to check for updates"));
    }
    targets.push_back(CheckTarget{host.id, host.name, std::move(*account)});
    return {};
  };
  if (ids.empty()) {
    for (const Host& host : context->tree.hosts) {
      if (resolve_update_settings(*context, NodeRef::host(host.id)).mode == UpdateMode::Off) continue;
      if (auto ok = add(host, false); !ok) return tl::unexpected(std::move(ok.error()));
    }
    return targets;
  }
  for (const Uuid& id : ids) {
    auto host = context->hosts.find(id);
    if (host == context->hosts.end()) return tl::unexpected(CoreError::not_found("host"));
    if (auto ok = add(*host->second, true); !ok) return tl::unexpected(std::move(ok.error()));
  }
  return targets;
}

struct CheckEnv {
  HostCheckEnv host;
  std::shared_ptr<Semaphore> limiter;
};

asio::awaitable<void> check_one_host(CheckEnv env, CheckTarget target) {
  auto permit = co_await env.limiter->acquire();
  if (!permit) co_return;
  // A host being checked already, or one that went meanwhile, is left as it
  // is; the reply carries its row as it stands.
  auto checked = co_await check_host_updates(env.host, target.host_id, CheckMode::Manual);
  if (!checked) kCheckLog.debug("update check of " + target.host_id.to_string() + ": " + checked.error().message());
}

asio::awaitable<Reply> check_updates_request(UpdatesModule& module, api::CheckUpdates& fields) {
  const ModuleContext& context = module.context();
  // Each store step is a named lambda: g++ 12 frees a temporary lambda's
  // captures twice when it is built inside a co_await.
  auto choose = [ids = fields.host_ids](Store& store) { return choose_targets(store, ids); };
  auto targets = co_await context.on_store(std::move(choose));
  if (!targets) co_return tl::unexpected(std::move(targets.error()));
  auto ssh = context.ssh_context(fields.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context.connection_pool();
  auto executor = context.executor();
  if (!pool || !executor) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  CheckEnv env{HostCheckEnv{module.context_handle(), module.registries_handle(), std::move(pool), std::move(*ssh)},
               std::make_shared<Semaphore>(kChecksAtOnce)};
  TaskSet checks(*executor);
  for (const CheckTarget& target : *targets) checks.spawn(check_one_host(env, target));
  co_await checks.join(asio::use_awaitable);

  auto collect = [&](Store& store) -> tl::expected<std::vector<HostUpdatesRow>, CoreError> {
    std::vector<HostUpdatesRow> out;
    for (const CheckTarget& target : *targets) {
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
  r.add<&list_host_updates>(api::Method::ListHostUpdates);
  r.add<api::CheckUpdates, &check_updates_request>();
}

}  // namespace methods
}  // namespace qor
