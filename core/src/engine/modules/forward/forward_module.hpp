#pragma once

// Port forwards as a module: the running forwards, started through the
// context (a forward's host resolved from the store, its connection from the
// shared pool), stopped by a lock that closes open work and with a deleted
// host, and the auto-start task that follows terminals connecting.

#include <memory>

#include "qor/module/module.hpp"

namespace qor {

class ForwardManager;

class ForwardModule final : public Module {
 public:
  explicit ForwardModule(std::shared_ptr<ModuleContext> context);

  ForwardManager& manager() const noexcept { return *manager_; }
  const std::shared_ptr<ForwardManager>& manager_handle() const noexcept { return manager_; }

  void start(Runtime& runtime) override;
  void on_locking() override;
  void on_inventory_changed(const InventoryNotice& notice) override;

 private:
  std::shared_ptr<ForwardManager> manager_;
};

}  // namespace qor
