#pragma once

// Network discovery as a module: its runs, with the registry of the running
// scan and of the results kept for adding hosts, and the settings its
// probes run with.

#include <memory>

#include "qor/discovery/discovery_runs.hpp"
#include "qor/module/module.hpp"

namespace qor {

class DiscoveryModule final : public Module {
 public:
  explicit DiscoveryModule(std::shared_ptr<ModuleContext> context);

  DiscoveryRuns& runs() noexcept { return runs_; }
  DiscoveryRegistry& registry() noexcept { return runs_.registry(); }
  ProbeSettings& probe_settings() noexcept { return runs_.probe_settings(); }

 private:
  DiscoveryRuns runs_;
};

}  // namespace qor
