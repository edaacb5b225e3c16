#pragma once

// Folder sync as a module: the manager with its runners, the supervisor
// started with the engine's background tasks, woken when the vault opens
// and when hosts, accounts or settings change, and every runner stopped
// when the vault locks or a backup import is about to write.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class SyncManager;

class SyncModule final : public Module {
 public:
  explicit SyncModule(std::shared_ptr<ModuleContext> context);
  // Runners hold the manager; they go with the engine.
  ~SyncModule() override;

  SyncManager& manager() const noexcept { return *manager_; }
  const std::shared_ptr<SyncManager>& manager_handle() const noexcept { return manager_; }

  void start(Runtime& runtime) override;
  void on_unlocked(const std::shared_ptr<Store>& store) override;
  void on_locking() override;
  void on_inventory_changed(const InventoryNotice& notice) override;

 private:
  std::shared_ptr<SyncManager> manager_;
};

}  // namespace qor
