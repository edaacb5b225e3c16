#pragma once

// Administrator-account setup as a module. It shares the key operations'
// lock, since a setup edits a host's logins too, and holds the faults a
// test program makes its setups meet (none in the shipped program).

#include <memory>

#include "admin/admin_setup.hpp"
#include "qor/admin/admin_faults.hpp"
#include "qor/module/module.hpp"

namespace qor {

class AdminModule final : public Module, public AdminFaultSwitch {
 public:
  explicit AdminModule(std::shared_ptr<ModuleContext> context) : Module(std::move(context)) {}

  // What a preview or a setup reaches: the context's ports, the key
  // operations' lock and the faults installed now.
  AdminSetupPorts setup_ports() const;

  void set_test_faults(std::shared_ptr<const AdminFaults> faults) override { faults_ = std::move(faults); }
  const std::shared_ptr<const AdminFaults>& test_faults() const noexcept override { return faults_; }

 private:
  std::shared_ptr<const AdminFaults> faults_;
};

}  // namespace qor
