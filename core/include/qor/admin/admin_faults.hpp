#pragma once

// Faults an admin setup meets on purpose, so that its undo can be proven on
// a real host: a rule visudo refuses, a login test that fails. Only a test
// build hands the admin module one; without it, a request that asks for a
// fault is refused before anything runs.

#include <optional>
#include <string>

#include "qor/admin/admin_requests.hpp"

namespace qor {

class AdminFaults {
 public:
  virtual ~AdminFaults() = default;
  // The sudo rule to write in place of `right`, where the fault spoils it.
  virtual std::optional<std::string> rule_text(AdminSetupFault fault, const std::string& right) const = 0;
  // Why the login test fails although it passed, where the fault fails it.
  virtual std::optional<std::string> login_failure(AdminSetupFault fault) const = 0;
};

}  // namespace qor
