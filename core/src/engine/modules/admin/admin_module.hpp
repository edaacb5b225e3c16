#pragma once

// Administrator-account setup as a module. It shares the key operations'
// lock, since a setup edits a host's logins too, and holds the faults a
// test build makes its setups meet (none in the shipped program).

#include <memory>

#include "qor/admin/admin_faults.hpp"
#include "qor/module/module.hpp"

namespace qor {

class Semaphore;

class AdminModule final : public Module {
 public:
  explicit AdminModule(std::shared_ptr<ModuleContext> context) : Module(std::move(context)) {}

  // The key operations' lock, held by a setup for its whole run.
  Semaphore& key_operation_lock() const;

  const AdminFaults* test_faults() const noexcept { return faults_.get(); }
  void set_test_faults(std::shared_ptr<const AdminFaults> faults) noexcept { faults_ = std::move(faults); }

 private:
  std::shared_ptr<const AdminFaults> faults_;
};

}  // namespace qor
