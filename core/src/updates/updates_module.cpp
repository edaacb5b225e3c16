#include "updates/updates_module.hpp"

#include "module/method_registry.hpp"

namespace qor {

namespace methods {
void add_updates_methods(MethodRegistry& r);
}  // namespace methods

bool UpdatesModule::begin_check(const Uuid& host_id) {
  std::lock_guard lock(checking_mutex_);
  return checking_.insert(host_id).second;
}

void UpdatesModule::end_check(const Uuid& host_id) {
  std::lock_guard lock(checking_mutex_);
  checking_.erase(host_id);
}

std::pair<bool, std::optional<Uuid>> UpdatesModule::host_activity(const Uuid& host_id) const {
  std::lock_guard checks(checking_mutex_);
  std::lock_guard runs(runs_mutex_);
  auto run = run_hosts_.find(host_id);
  return {checking_.contains(host_id), run == run_hosts_.end() ? std::nullopt : std::optional<Uuid>(run->second)};
}

std::shared_ptr<Module> make_updates_module(std::shared_ptr<ModuleContext> context) {
  return std::make_shared<UpdatesModule>(std::move(context));
}

void add_updates_module_methods(methods::MethodRegistry& r) {
  methods::add_updates_methods(r);
}

}  // namespace qor
