#pragma once

// What every kind of fleet run does with its live state: a host's change
// kept, stored once final and announced; the live preview of a running
// host; and the end of the run. Command runs and update runs share these
// and add their own steps around them.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "qor/fleet/fleet_executor.hpp"
#include "qor/fleet/fleet_registry.hpp"
#include "qor/module/ports.hpp"

namespace qor {

class Clock;
class Store;

// What a fleet run of any kind reaches while it starts and runs: the store
// its rows go to, the bus, the activity log, the connections its hosts are
// reached by, the clock and the blocking pool. Built by the module that
// starts the run.
struct FleetRunPorts {
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ActivityPort> activity;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<BlockingPool> blocking;
};

// The ports of a context that implements every one (a module's context),
// sharing its lifetime.
template <class Context>
FleetRunPorts fleet_run_ports(const std::shared_ptr<Context>& context) {
  return FleetRunPorts{context, context, context, context, context->clock_handle(), context->blocking_handle()};
}

// The change of host `index` in the live state; a final result is stored
// with its output (whose bytes are then freed). Gives the changed result.
asio::awaitable<FleetHostResult> record_fleet_host_result(FleetRunPorts ports,
                                                          std::shared_ptr<LiveFleetRun> live, std::uint32_t index,
                                                          HostResultUpdate update, std::shared_ptr<RunOutput> output,
                                                          std::shared_ptr<Store> store);
void record_fleet_host_preview(const FleetRunPorts& ports, LiveFleetRun& live, std::uint32_t index,
                               const RunOutput& output);

// The end of a run: logged, stored, taken out of the registry, announced,
// and the history pruned. The activity entry comes first, so that whoever
// sees the run ended finds its entry. `after_removal` runs once the run has
// left the registry. Never fails; blocks on the store.
void finish_fleet_run(const FleetRunPorts& ports, FleetRunRegistry& registry, Store& store, LiveFleetRun& live,
                      const ExecutorEnd& end, const std::function<void(const FleetRunDetail&)>& after_removal = {});

// The history beyond what is kept (by count and by age) removed, and
// announced; the registry's runs stay. Errors are logged. Blocks on the
// store.
void prune_fleet_runs_now(const FleetRunPorts& ports, const FleetRunRegistry& registry, Store& store);

}  // namespace qor
