// The overview of host updates and the checks the user asks for: at most
// four hosts of one request at a time, each merged into its stored state
// in one transaction, its health summary and activity entry written, and
// its row announced when the check begins and when it ends.

#include <chrono>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "metrics/metrics_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/health/health_state.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
#include "qor/updates/update_checker.hpp"
#include "qor/updates/update_overview.hpp"
#include "qor/updates/update_windows.hpp"
#include "qor/updates/updates_requests.hpp"
#include "updates/updates_module.hpp"

namespace qor {
namespace methods {
namespace {

constexpr std::size_t kChecksAtOnce = 4;

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::optional<HostUpdatesRow> row_of(UpdatesModule& module, Store& store, const Uuid& host_id) {
  auto context = load_update_context(store);
  if (!context) return std::nullopt;
  auto host = context->hosts.find(host_id);
  if (host == context->hosts.end()) return std::nullopt;
  HostUpdatesRow row = build_host_updates_row(store, *context, *host->second, now_ms(), WindowZone::local());
  std::tie(row.checking, row.running) = module.host_activity(host_id);
  return row;
}

void publish_row(UpdatesModule& module, Store& store, const Uuid& host_id) {
  if (auto row = row_of(module, store, host_id)) {
    module.context().publish(Event(EventKind::HostUpdatesChanged, std::move(*row)));
  }
}

Reply list_host_updates(UpdatesModule& module) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto context = load_update_context(**store);
  if (!context) return tl::unexpected(std::move(context.error()));
  const std::int64_t now = now_ms();
  const WindowZone zone = WindowZone::local();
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

// What the check leaves in the activity history.
ActivityInput check_activity(const CheckTarget& target, const HostUpdateState& after) {
  const bool failed = after.error.has_value();
  ActivityInput input(failed ? ActivityKind::UpdateCheckFailed : ActivityKind::UpdatesChecked,
                      failed ? "Update check failed on " + target.name + ": " + *after.error
                             : "Checked " + target.name + " for updates: " +
                                   update_summary_text(after.packages.size(), after.security, after.reboot_required));
  input.host_id = target.host_id;
  if (target.account.account_id) {
    input.account = target.account.label + " (" + target.account.username + ")";
  } else if (!target.account.username.empty()) {
    input.account = target.account.username;
  }
  json::Value::Object detail;
  detail.push_back({"total", json::Value(static_cast<std::uint64_t>(after.packages.size()))});
  detail.push_back({"security", after.security ? json::Value(static_cast<std::uint64_t>(*after.security)) : json::Value()});
  detail.push_back({"rebootRequired", json::Value(after.reboot_required)});
  detail.push_back({"manager", after.manager ? json::Value(std::string(json_enum_names(*after.manager)[static_cast<std::size_t>(*after.manager)]))
                                             : json::Value()});
  detail.push_back({"scheduled", json::Value(false)});
  input.detail = json::Value(std::move(detail));
  return input;
}

struct CheckEnv {
  UpdatesModule* module;
  std::shared_ptr<ConnectionPool> pool;
  SshContext ssh;
  std::shared_ptr<Semaphore> limiter;
};

asio::awaitable<void> check_one_host(CheckEnv env, CheckTarget target) {
  const ModuleContext& context = env.module->context();
  auto permit = co_await env.limiter->acquire();
  if (!permit) co_return;
  if (!env.module->begin_check(target.host_id)) co_return;  // being checked already
  // The host leaves the checking set however the check ends.
  struct Mark {
    UpdatesModule* module;
    Uuid id;
    bool armed = true;
    void release() {
      if (std::exchange(armed, false)) module->end_check(id);
    }
    ~Mark() { release(); }
  } mark{env.module, target.host_id};

  auto begin = [&](Store& store) -> tl::expected<ConnectSpec, CoreError> {
    publish_row(*env.module, store, target.host_id);
    auto resolved = resolve_jump_chain(store, target.host_id, target.account.account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    return std::move(resolved->spec);
  };
  auto spec = co_await context.on_store(std::move(begin));
  if (!spec) co_return;
  RemoteTarget remote{env.pool, env.ssh, std::move(*spec)};
  PosixCheckResult result = co_await run_posix_update_check(std::move(remote));

  auto health = context.module<MetricsModule>().health();
  auto save = [&](Store& store) -> tl::expected<bool, CoreError> {
    auto after = modify_update_state(store, target.host_id, [&](HostUpdateState& state) {
      merge_check_outcome(state, result.outcome, now_ms());
    });
    if (!after) return tl::unexpected(std::move(after.error()));
    if (auto updated = load_update_context(store)) refresh_update_health(*health, store, *updated);
    context.log_activity(check_activity(target, *after));
    return true;
  };
  auto saved = co_await context.on_store(std::move(save));
  mark.release();
  if (!saved) co_return;
  auto announce = [&](Store& store) -> tl::expected<bool, CoreError> {
    publish_row(*env.module, store, target.host_id);
    return true;
  };
  co_await context.on_store(std::move(announce));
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

  CheckEnv env{&module, std::move(pool), std::move(*ssh), std::make_shared<Semaphore>(kChecksAtOnce)};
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
