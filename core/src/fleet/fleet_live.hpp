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

namespace qor {

class ModuleContext;
class Store;

// The change of host `index` in the live state; a final result is stored
// with its output (whose bytes are then freed). Gives the changed result.
asio::awaitable<FleetHostResult> record_fleet_host_result(std::shared_ptr<ModuleContext> context,
                                                          std::shared_ptr<LiveFleetRun> live, std::uint32_t index,
                                                          HostResultUpdate update, std::shared_ptr<RunOutput> output,
                                                          std::shared_ptr<Store> store);
void record_fleet_host_preview(const ModuleContext& context, LiveFleetRun& live, std::uint32_t index,
                               const RunOutput& output);

// The end of a run: logged, stored, taken out of the registry, announced,
// and the history pruned. The activity entry comes first, so that whoever
// sees the run ended finds its entry. `after_removal` runs once the run has
// left the registry. Never fails; blocks on the store.
void finish_fleet_run(const ModuleContext& context, FleetRunRegistry& registry, Store& store, LiveFleetRun& live,
                      const ExecutorEnd& end, const std::function<void(const FleetRunDetail&)>& after_removal = {});

}  // namespace qor
