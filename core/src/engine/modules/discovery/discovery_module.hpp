#pragma once

// Network discovery as a module: the registry of the running scan and of
// the results kept for adding hosts, and the settings its probes run with.

#include "qor/discovery/probe.hpp"
#include "qor/discovery/scan.hpp"
#include "qor/module/module.hpp"

namespace qor {

class DiscoveryModule final : public Module {
 public:
  using Module::Module;

  DiscoveryRegistry& registry() noexcept { return registry_; }
  // What every scan's probes start from; the engine's tests replace the
  // reverse lookup, which they cannot point at a resolver of their own.
  ProbeSettings& probe_settings() noexcept { return probe_settings_; }

 private:
  DiscoveryRegistry registry_;
  ProbeSettings probe_settings_;
};

}  // namespace qor
