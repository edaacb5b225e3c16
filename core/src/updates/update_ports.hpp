#pragma once

// What the update checks, runs and the scheduler reach of the engine: the
// ports of a fleet run (their runs go through fleet's launcher), the
// unattended login, the health summaries they refresh and fleet's registry
// of running runs. Built by the updates module.

#include <tl/expected.hpp>

#include <memory>

#include "fleet/fleet_live.hpp"
#include "qor/base/core_error.hpp"
#include "qor/module/needed.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class FleetRunRegistry;
class HealthState;

// The connect context of work nobody watches (every question it would ask
// fails at once as cancelled), which the module makes from the open store
// and the stored settings.
class UnattendedLogin {
 public:
  virtual tl::expected<SshContext, CoreError> unattended_ssh_context() const = 0;

 protected:
  ~UnattendedLogin() = default;
};

struct UpdatePorts {
  // The store, bus, activity log, connections, clock and blocking pool, as
  // every fleet run reaches them.
  FleetRunPorts run;
  std::shared_ptr<const UnattendedLogin> unattended;
  Needed<HealthState> health;
  Needed<FleetRunRegistry> fleet;
};

}  // namespace qor
