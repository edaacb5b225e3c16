#include "updates/update_scheduler.hpp"

#include <algorithm>
#include <unordered_set>

#include "qor/health/health_state.hpp"
#include "qor/log/log.hpp"
#include "qor/module/on_store.hpp"
#include "qor/module/on_store.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/store/store.hpp"
#include "updates/update_host_check.hpp"
#include "updates/update_registries.hpp"
#include "updates/update_run_start.hpp"

namespace qor {
namespace {

constexpr Logger kScheduleLog{"qor::updates"};
constexpr std::size_t kScheduledChecksAtOnce = 4;

asio::awaitable<void> scheduled_check(HostCheckEnv env, std::shared_ptr<Semaphore> limiter, Uuid host_id) {
  auto permit = co_await limiter->acquire();
  if (!permit) co_return;
  auto checked = co_await check_host_updates(std::move(env), host_id, CheckMode::Scheduled);
  if (!checked) kScheduleLog.debug("update check of " + host_id.to_string() + ": " + checked.error().message());
}

}  // namespace

std::vector<Uuid> due_update_checks(Store& store, const UpdateContext& loaded, const UpdateRegistries& registries,
                                    std::int64_t now_ms) {
  std::vector<Uuid> due;
  for (const Host& host : loaded.tree.hosts) {
    if (registries.busy(host.id) || !update_admin_account(store, host.id)) continue;
    const EffectiveUpdateSettings effective = resolve_update_settings(loaded, NodeRef::host(host.id));
    if (check_due(effective, update_state_of(loaded, host.id), now_ms)) due.push_back(host.id);
  }
  return due;
}

std::vector<AutoBatch> automatic_batches(Store& store, const UpdateContext& loaded,
                                         const UpdateRegistries& registries, std::int64_t now_ms) {
  const WindowZone zone = registries.zone();
  std::vector<AutoBatch> batches;
  for (const Host& host : loaded.tree.hosts) {
    if (registries.busy(host.id) || !update_admin_account(store, host.id)) continue;
    const EffectiveUpdateSettings effective = resolve_update_settings(loaded, NodeRef::host(host.id));
    AutoDecision decision = automatic_decision(effective, update_state_of(loaded, host.id), now_ms, zone);
    if (std::holds_alternative<AutoWait>(decision)) continue;
    std::optional<Uuid> group;
    if (effective.rolling) {
      if (const auto* from = std::get_if<SettingFromGroup>(&effective.from.rolling.value)) group = from->id;
    }
    auto found = std::find_if(batches.begin(), batches.end(), [&](const AutoBatch& b) { return b.group == group; });
    if (found == batches.end()) found = batches.insert(batches.end(), AutoBatch{group, {}});
    found->due.emplace_back(host.id, std::move(decision));
  }
  return batches;
}

void reconcile_update_rows(const UpdatePorts& ports, const UpdateRegistries& registries, Store& store) {
  const auto fail = [](const CoreError& error) { kScheduleLog.warn("host updates at unlock: " + error.message()); };
  if (auto pruned = prune_update_rows(store); !pruned) return fail(pruned.error());
  auto loaded = load_update_context(store);
  if (!loaded) return fail(loaded.error());
  const std::vector<Uuid> running = registries.run_ids();
  for (const auto& [host, state] : loaded->states) {
    if (!state.last_run || state.last_run->status != FleetRunStatus::Running) continue;
    if (std::find(running.begin(), running.end(), state.last_run->run_id) != running.end()) continue;
    if (auto marked = modify_update_state(store, host, mark_run_interrupted); !marked) return fail(marked.error());
  }
  auto reloaded = load_update_context(store);
  if (!reloaded) return fail(reloaded.error());
  refresh_update_health(*ports.health, store, *reloaded);
}

asio::awaitable<tl::expected<void, CoreError>> start_automatic_update_run(UpdatePorts ports,
                                                                          std::shared_ptr<UpdateRegistries> registries,
                                                                          std::shared_ptr<Store> store,
                                                                          std::optional<Uuid> rolling_group, AutoDue due) {
  auto ssh = ports.unattended->unattended_ssh_context();
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  struct Planned {
    std::vector<UpdateHostPlan> plans;
    std::string name;
  };
  auto plan = [&](Store& s) -> tl::expected<Planned, CoreError> {
    auto loaded = load_update_context(s);
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    Planned planned;
    for (const auto& [host_id, decision] : due) {
      const EffectiveUpdateSettings effective = resolve_update_settings(*loaded, NodeRef::host(host_id));
      UpdateScope scope = UpdateScope::All;
      RebootPlan reboot{RebootPlan::Kind::Never, std::nullopt};
      std::int64_t opening = 0;
      if (const auto* only = std::get_if<AutoRebootOnly>(&decision)) {
        if (!effective.window) continue;
        scope = UpdateScope::RebootOnly;
        reboot = RebootPlan{RebootPlan::Kind::IfRequiredInWindow, effective.window};
        opening = only->window.opening_ms;
      } else if (const auto* install = std::get_if<AutoInstall>(&decision)) {
        scope = install->scope;
        if (install->reboot_allowed && effective.window) {
          reboot = RebootPlan{RebootPlan::Kind::IfRequiredInWindow, effective.window};
        }
        opening = install->window.opening_ms;
      } else {
        continue;
      }
      UpdateHostPlan host = plan_update_host(s, *loaded, *registries, host_id, scope, reboot);
      if (!host.job) continue;
      auto marked = modify_update_state(s, host_id, [&](HostUpdateState& state) { state.auto_window_ms = opening; });
      if (!marked) return tl::unexpected(std::move(marked.error()));
      planned.plans.push_back(std::move(host));
    }
    const auto group = rolling_group ? loaded->groups.find(*rolling_group) : loaded->groups.end();
    if (group != loaded->groups.end()) {
      planned.name = "Automatic updates: " + group->second->name + " (rolling)";
    } else if (planned.plans.size() == 1) {
      planned.name = "Automatic updates on " + planned.plans.front().host_name;
    } else {
      planned.name = "Automatic updates on " + std::to_string(planned.plans.size()) + " hosts";
    }
    return planned;
  };
  auto planned = co_await ports.run.store->on_store(std::move(plan));
  if (!planned) co_return tl::unexpected(std::move(planned.error()));
  if (planned->plans.empty()) co_return tl::expected<void, CoreError>();
  auto started = co_await start_update_run(ports, registries, store, std::move(*ssh), std::move(planned->name),
                                           std::move(planned->plans), rolling_group.has_value(), true);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<void> run_update_pass(UpdatePorts ports,
                                      std::shared_ptr<UpdateRegistries> registries) {
  auto store = ports.run.store->store();
  if (!store) co_return;
  // Phase 1: the checks that are due.
  auto find_due = [&](Store& s) -> tl::expected<std::vector<Uuid>, CoreError> {
    auto loaded = load_update_context(s);
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    refresh_update_health(*ports.health, s, *loaded);
    return due_update_checks(s, *loaded, *registries, ports.run.clock->system_ms());
  };
  auto due = co_await ports.run.store->on_store(std::move(find_due));
  if (!due) co_return;
  auto executor = ports.run.connect->executor();
  auto pool = ports.run.connect->connection_pool();
  if (!due->empty() && executor && pool) {
    if (auto ssh = ports.unattended->unattended_ssh_context()) {
      auto limiter = std::make_shared<Semaphore>(kScheduledChecksAtOnce);
      TaskSet checks(*executor);
      for (const Uuid& host : *due) {
        checks.spawn(scheduled_check(HostCheckEnv{ports, registries, pool, *ssh}, limiter, host));
      }
      co_await checks.join(asio::use_awaitable);
    }
  }

  // Phase 2: the automatic runs whose windows are open.
  store = ports.run.store->store();
  if (!store) co_return;
  auto batch = [&](Store& s) -> tl::expected<std::vector<AutoBatch>, CoreError> {
    auto loaded = load_update_context(s);
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    return automatic_batches(s, *loaded, *registries, ports.run.clock->system_ms());
  };
  auto batches = co_await ports.run.store->on_store(std::move(batch));
  if (!batches) co_return;
  for (AutoBatch& b : *batches) {
    auto started = co_await start_automatic_update_run(ports, registries, *store, b.group, std::move(b.due));
    if (!started) kScheduleLog.warn("automatic update run: " + started.error().message());
  }
}

asio::awaitable<void> update_schedule_task(UpdatePorts ports,
                                           std::shared_ptr<UpdateRegistries> registries) {
  Clock& clock = *ports.run.clock;
  auto gate = std::make_shared<Semaphore>(1);
  auto next = clock.now();
  for (;;) {
    co_await clock.sleep_until(next);
    if (!ports.run.connect->executor()) co_return;  // the engine has gone
    if (auto permit = gate->try_acquire()) co_await run_update_pass(ports, registries);
    // Ticks missed while a pass ran are skipped, not made up.
    next += kUpdatePassPeriod;
    if (const auto now = clock.now(); next <= now) next = now + kUpdatePassPeriod;
  }
}

}  // namespace qor
