#pragma once

// Key operations on hosts as a module: deployment, rotation and the password
// login switch, which change what logins a host accepts.

#include <memory>

#include "qor/module/module.hpp"
#include "qor/keyops/key_operation_lock.hpp"

namespace qor {

class KeyopsModule final : public Module {
 public:
  // Offers its lock to the administrator-account setup.
  explicit KeyopsModule(std::shared_ptr<ModuleContext> context);

  Semaphore& key_operation_lock() noexcept { return lock_->semaphore; }

 private:
  std::shared_ptr<KeyOperationLock> lock_ = std::make_shared<KeyOperationLock>();
};

}  // namespace qor
