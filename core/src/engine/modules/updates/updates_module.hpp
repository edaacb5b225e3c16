#pragma once

// Host updates as a module: the registries of running checks and runs. At
// unlock the stored rows are brought in line with the inventory and runs
// the program left behind; a lock that closes open work cancels the
// running update runs; the scheduler checks due hosts and starts automatic
// runs.

#include <memory>
#include <optional>
#include <utility>

#include "qor/base/uuid.hpp"
#include "qor/module/module.hpp"
#include "updates/update_ports.hpp"
#include "updates/update_registries.hpp"

namespace qor {

class UpdatesModule final : public Module {
 public:
  explicit UpdatesModule(std::shared_ptr<ModuleContext> context);

  // What its checks, runs and scheduler reach of the engine.
  const UpdatePorts& ports() const noexcept { return ports_; }

  UpdateRegistries& registries() noexcept { return *registries_; }
  const std::shared_ptr<UpdateRegistries>& registries_handle() const noexcept { return registries_; }

  bool begin_check(const Uuid& host_id) { return registries_->begin_check(host_id); }
  void end_check(const Uuid& host_id) { registries_->end_check(host_id); }
  std::pair<bool, std::optional<Uuid>> host_activity(const Uuid& host_id) const {
    return registries_->host_activity(host_id);
  }

  void start(Runtime& runtime) override;
  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void on_locking() override;
  void on_inventory_changed(const InventoryNotice& notice) override;

 private:
  std::shared_ptr<UpdateRegistries> registries_ = std::make_shared<UpdateRegistries>();
  UpdatePorts ports_;
};

}  // namespace qor
