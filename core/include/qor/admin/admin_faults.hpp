#pragma once

// Faults an admin setup meets on purpose, so that its undo can be proven on
// a real host: a rule visudo refuses, a login test that fails. A request
// asks for one beside its input; only a test program installs the faults
// that act on it, through the admin module's switch. Without them (the
// shipped program) a request that asks for a fault is refused before
// anything runs.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

enum class AdminSetupFault : std::uint8_t { BadRule, FailVerify };
constexpr auto json_enum_names(AdminSetupFault) { return std::array<std::string_view, 2>{"badRule", "failVerify"}; }

class AdminFaults {
 public:
  virtual ~AdminFaults() = default;
  // The sudo rule to write in place of `right`, where the fault spoils it.
  virtual std::optional<std::string> rule_text(AdminSetupFault fault, const std::string& right) const = 0;
  // Why the login test fails although it passed, where the fault fails it.
  virtual std::optional<std::string> login_failure(AdminSetupFault fault) const = 0;
};

// The admin module's switch, which a test program finds among the engine's
// modules (`Core::module<AdminFaultSwitch>()`) before it serves requests.
class AdminFaultSwitch {
 public:
  virtual void set_test_faults(std::shared_ptr<const AdminFaults> faults) = 0;
  virtual const std::shared_ptr<const AdminFaults>& test_faults() const noexcept = 0;

 protected:
  ~AdminFaultSwitch() = default;
};

}  // namespace qor
