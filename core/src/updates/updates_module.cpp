#include "updates/updates_module.hpp"

#include <algorithm>

#include "fleet/fleet_module.hpp"
#include "module/method_registry.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/updates/update_windows.hpp"
#include "updates/update_scheduler.hpp"

namespace qor {

namespace methods {
void add_updates_methods(MethodRegistry& r);
}  // namespace methods

bool UpdateRegistries::begin_check(const Uuid& host_id) {
  std::lock_guard lock(checking_mutex_);
  return checking_.insert(host_id).second;
}

void UpdateRegistries::end_check(const Uuid& host_id) {
  std::lock_guard lock(checking_mutex_);
  checking_.erase(host_id);
}

std::pair<bool, std::optional<Uuid>> UpdateRegistries::host_activity(const Uuid& host_id) const {
  std::lock_guard checks(checking_mutex_);
  std::lock_guard runs(runs_mutex_);
  auto run = run_hosts_.find(host_id);
  return {checking_.contains(host_id), run == run_hosts_.end() ? std::nullopt : std::optional<Uuid>(run->second)};
}

bool UpdateRegistries::in_run(const Uuid& host_id) const {
  std::lock_guard lock(runs_mutex_);
  return run_hosts_.contains(host_id);
}

bool UpdateRegistries::busy(const Uuid& host_id) const {
  {
    std::lock_guard lock(checking_mutex_);
    if (checking_.contains(host_id)) return true;
  }
  return in_run(host_id);
}

std::vector<Uuid> UpdateRegistries::claim_for_run(const Uuid& run_id, const std::vector<Uuid>& host_ids) {
  std::vector<Uuid> taken;
  std::lock_guard lock(runs_mutex_);
  for (const Uuid& host : host_ids) {
    if (!run_hosts_.emplace(host, run_id).second) taken.push_back(host);
  }
  return taken;
}

void UpdateRegistries::release_host(const Uuid& run_id, const Uuid& host_id) {
  std::lock_guard lock(runs_mutex_);
  if (auto found = run_hosts_.find(host_id); found != run_hosts_.end() && found->second == run_id) {
    run_hosts_.erase(found);
  }
}

void UpdateRegistries::release_run(const Uuid& run_id) {
  std::lock_guard lock(runs_mutex_);
  std::erase_if(run_hosts_, [&](const auto& entry) { return entry.second == run_id; });
}

std::vector<Uuid> UpdateRegistries::run_ids() const {
  std::lock_guard lock(runs_mutex_);
  std::vector<Uuid> ids;
  for (const auto& [host, run] : run_hosts_) {
    if (std::find(ids.begin(), ids.end(), run) == ids.end()) ids.push_back(run);
  }
  return ids;
}

WindowZone UpdateRegistries::zone() const {
  std::lock_guard lock(zone_mutex_);
  return zone_id_ ? WindowZone::named(*zone_id_) : WindowZone::local();
}

void UpdateRegistries::set_zone(std::optional<std::string> zone_id) {
  std::lock_guard lock(zone_mutex_);
  zone_id_ = std::move(zone_id);
}

void UpdatesModule::start(Runtime& runtime) {
  runtime.spawn(update_schedule_task(context_handle(), registries_));
}

void UpdatesModule::on_unlocked(const std::shared_ptr<Store>& store) {
  reconcile_update_rows(context(), *registries_, *store);
}

void UpdatesModule::on_locking() {
  FleetRunRegistry& fleet = context().module<FleetModule>().registry();
  for (const Uuid& run : registries_->run_ids()) fleet.cancel(run);
}

void UpdatesModule::on_inventory_changed(const InventoryNotice& notice) {
  if (notice.kind != InventoryNotice::Kind::Restored) return;
  if (auto store = context().store()) reconcile_update_rows(context(), *registries_, **store);
}

std::shared_ptr<Module> make_updates_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<UpdatesModule>(std::move(context));
}

void add_updates_module_methods(methods::MethodRegistry& r) {
  methods::add_updates_methods(r);
}

}  // namespace qor
