#pragma once

// Key operations on hosts as a module: deployment, rotation and the password
// login switch, which change what logins a host accepts.

#include <memory>

#include "keyops/key_run.hpp"
#include "qor/module/module.hpp"
#include "qor/keyops/key_operation_lock.hpp"

namespace qor {

class KeyopsModule final : public Module {
 public:
  // Offers its lock to the administrator-account setup.
  explicit KeyopsModule(std::shared_ptr<ModuleContext> context);

  Semaphore& key_operation_lock() noexcept { return lock_->semaphore; }
  // What its runs reach of the engine.
  const keyops_run::KeyRunPorts& run_ports() const noexcept { return run_ports_; }

 private:
  std::shared_ptr<KeyOperationLock> lock_ = std::make_shared<KeyOperationLock>();
  keyops_run::KeyRunPorts run_ports_;
};

}  // namespace qor
