#include "updates/update_registries.hpp"

#include <algorithm>

#include "qor/updates/update_windows.hpp"

namespace qor {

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

}  // namespace qor
