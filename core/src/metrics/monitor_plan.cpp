#include "qor/settings/settings_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/metrics/monitor_plan.hpp"

#include <unordered_map>
#include <unordered_set>

#include "qor/log/log.hpp"
#include "qor/metrics/dashboard_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kPlanLog("qor_core::core");

}  // namespace

tl::expected<void, CoreError> check_monitor_account(Store& store, const HostInput& input) {
  if (!input.monitor_account_id) return {};
  auto account = get_account(store, *input.monitor_account_id);
  if (account) return {};
  if (account.error().kind() != CoreError::Kind::NotFound) return tl::unexpected(std::move(account.error()));
  return tl::unexpected(CoreError::invalid_input("the account chosen for monitoring does not exist"));
}

std::vector<std::pair<Uuid, Thresholds>> dashboard_hosts(const std::vector<Dashboard>& dashboards, const Tree& tree) {
  std::vector<std::pair<Uuid, Thresholds>> out;
  std::unordered_set<Uuid> seen;
  auto take = [&](const Uuid& id, const Thresholds& thresholds) {
    if (seen.insert(id).second) out.emplace_back(id, thresholds);
  };
  for (const Dashboard& dashboard : dashboards) {
    for (const DashboardTile& tile : dashboard.tiles) {
      if (const auto* host = std::get_if<TileHost>(&tile.target.value)) {
        take(host->host_id, tile.thresholds);
      } else if (const auto* group = std::get_if<TileGroup>(&tile.target.value)) {
        for (const Uuid& id : collect_subtree(tree, group->group_id)) take(id, tile.thresholds);
      }
    }
  }
  return out;
}

tl::expected<MonitorPlan, CoreError> build_monitor_plan(const std::shared_ptr<Store>& store,
                                                        const std::shared_ptr<PromptRegistry>& background_prompts,
                                                        const std::shared_ptr<BlockingPool>& blocking,
                                                        const std::vector<Uuid>& wanted) {
  auto settings = load_app_settings(*store);
  if (!settings) return tl::unexpected(std::move(settings.error()));
  auto tree = load_tree(*store);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  auto dashboards = list_dashboards(*store);
  if (!dashboards) return tl::unexpected(std::move(dashboards.error()));

  std::unordered_map<Uuid, const Host*> hosts;
  for (const Host& host : tree->hosts) hosts.emplace(host.id, &host);
  const auto tiles = dashboard_hosts(*dashboards, *tree);
  std::unordered_map<Uuid, Thresholds> tile_thresholds(tiles.begin(), tiles.end());

  std::vector<Uuid> candidates;
  std::unordered_set<Uuid> seen;
  auto add = [&](const Uuid& id) {
    if (hosts.count(id) != 0 && seen.insert(id).second) candidates.push_back(id);
  };
  for (const Uuid& id : wanted) add(id);
  for (const Host& host : tree->hosts) {
    if (host.monitoring) add(host.id);
  }
  for (const auto& [id, thresholds] : tiles) add(id);

  MonitorPlan plan;
  plan.foreground_secs = settings->metrics_interval_foreground_secs;
  plan.background_secs = settings->metrics_interval_background_secs;
  plan.notifications = settings->metrics_notifications;
  plan.context = make_ssh_context(LoginContext{store, background_prompts, std::nullopt, std::nullopt, blocking},
                                  SshContext::keepalive_for(settings->keepalive_seconds));
  for (const Uuid& id : candidates) {
    const Host& host = *hosts.at(id);
    auto resolved = resolve_jump_chain(*store, id, host.monitor_account_id);
    if (!resolved) {
      kPlanLog.debug("monitoring left a host out: " + resolved.error().message(), {{"host", host.name}});
      continue;
    }
    MonitorTarget target{id, host.name, std::move(resolved->spec), std::nullopt};
    if (auto found = tile_thresholds.find(id); found != tile_thresholds.end()) target.thresholds = found->second;
    plan.targets.push_back(std::move(target));
  }
  return plan;
}

tl::expected<MonitorPlan, CoreError> MonitorPlanCache::plan(const std::shared_ptr<Store>& store,
                                                           const std::shared_ptr<PromptRegistry>& background_prompts,
                                                           const std::shared_ptr<BlockingPool>& blocking,
                                                           const std::vector<Uuid>& wanted) {
  // Read before the build: a write that lands during it leaves the count
  // behind the plan, so the next pass builds again rather than keep stale rows.
  const std::int64_t changes = store->with_connection([](sql::Connection& db) { return db.total_changes(); });
  std::lock_guard lock(mutex_);
  if (kept_ && store_.lock() == store && changes_ == changes && wanted_ == wanted) {
    MonitorPlan plan = *kept_;
    plan.context = make_ssh_context(LoginContext{store, background_prompts, std::nullopt, std::nullopt, blocking},
                                    keepalive_);
    return plan;
  }
  auto built = build_monitor_plan(store, background_prompts, blocking, wanted);
  ++builds_;
  if (!built) {
    kept_.reset();
    return built;
  }
  store_ = store;
  changes_ = changes;
  wanted_ = wanted;
  // The kept copy holds no connection context: that context holds the
  // store, and a plan kept past a lock would keep the store, with the
  // secrets in its page cache, open after the vault closed.
  kept_ = *built;
  keepalive_ = kept_->context.keepalive;
  kept_->context = SshContext{};
  return built;
}

std::uint64_t MonitorPlanCache::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

}  // namespace qor
