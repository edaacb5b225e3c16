#include "qor/fleet/fleet_registry.hpp"

namespace qor {

void FleetRunRegistry::add(const Uuid& id, std::shared_ptr<LiveFleetRun> run) {
  std::lock_guard lock(mutex_);
  runs_[id] = std::move(run);
}

std::shared_ptr<LiveFleetRun> FleetRunRegistry::get(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(id);
  return found == runs_.end() ? nullptr : found->second;
}

bool FleetRunRegistry::cancel(const Uuid& id) {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(id);
  if (found == runs_.end()) return false;
  found->second->cancel.cancel();
  return true;
}

void FleetRunRegistry::remove(const Uuid& id) {
  std::lock_guard lock(mutex_);
  runs_.erase(id);
}

std::vector<Uuid> FleetRunRegistry::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<Uuid> out;
  for (const auto& [id, run] : runs_) out.push_back(id);
  return out;
}

void FleetRunRegistry::cancel_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [id, run] : runs_) run->cancel.cancel();
}

}  // namespace qor
