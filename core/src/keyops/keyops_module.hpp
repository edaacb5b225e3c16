#pragma once

// Key operations on hosts as a module: deployment, rotation and the password
// login switch, which change what logins a host accepts.

#include <memory>

#include "qor/module/module.hpp"
#include "qor/runtime/semaphore.hpp"

namespace qor {

class KeyopsModule final : public Module {
 public:
  explicit KeyopsModule(std::shared_ptr<ModuleContext> context) : Module(std::move(context)) {}

  // Held by a key deployment, a rotation, a password login switch and the
  // administrator-account setup for their whole run, so that no two of them
  // edit a host's logins at once.
  Semaphore& key_operation_lock() noexcept { return key_operation_lock_; }

 private:
  Semaphore key_operation_lock_{1};
};

}  // namespace qor
