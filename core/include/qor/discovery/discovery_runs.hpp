#pragma once

// Discovery as the user runs it: the plan checked as the user types, one
// scan at a time with its progress, cancel and activity entry, and adding
// the hosts a scan found from the results it kept.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/discovery/discovery_records.hpp"
#include "qor/discovery/probe.hpp"
#include "qor/discovery/scan.hpp"
#include "qor/module/ports.hpp"

namespace qor {

class Clock;

struct DiscoveryPorts {
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ActivityPort> activity;
  std::shared_ptr<Clock> clock;
};

class DiscoveryRuns {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;

  explicit DiscoveryRuns(DiscoveryPorts ports) : ports_(std::move(ports)) {}

  // The registry of the running scan and of the results kept for adding.
  DiscoveryRegistry& registry() noexcept { return registry_; }
  // What every scan's probes start from; the engine's tests replace the
  // reverse lookup, which they cannot point at a resolver of their own.
  ProbeSettings& probe_settings() noexcept { return probe_settings_; }

  // The plan of the targets and ports as typed. Needs an open store.
  Result<DiscoveryPlan> check(std::string_view targets, std::string_view ports) const;
  // Scans the request's targets, publishing progress as results come, and
  // keeps the results for an add. Public addresses need the request's
  // consent; a second scan while one runs is refused. Needs an open store.
  asio::awaitable<Result<DiscoveryScan>> scan(DiscoveryRequest request);
  // Stops the running scan of that id, if any. Needs an open store.
  tl::expected<void, CoreError> cancel(const Uuid& scan_id);
  // Adds hosts (and trusts keys) from the results a scan kept. What was
  // written is announced also when a later write failed.
  asio::awaitable<Result<DiscoveryAddResult>> add(AddDiscoveredInput input);

 private:
  DiscoveryPorts ports_;
  DiscoveryRegistry registry_;
  ProbeSettings probe_settings_;
};

}  // namespace qor
