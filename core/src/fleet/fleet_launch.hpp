#pragma once

// The launch every kind of fleet run goes through once the run is stored:
// its live state registered, its hosts handed to the executor as a task of
// its own, each host's change kept, stored and announced, and the run
// finished at the end. A kind brings only what differs: each host's work
// and what it keeps of a host's final result beyond the run's own row.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "qor/fleet/fleet_executor.hpp"
#include "qor/fleet/fleet_registry.hpp"
#include "fleet/fleet_live.hpp"

namespace qor {

class Store;

// Each host's work (and health check) of one kind of run, with its own
// steps around the shared ones.
class FleetRunWork : public FleetRunContext {
 public:
  // After host `position`'s final result is stored in the run, announced,
  // and before the next change of that host is recorded.
  virtual asio::awaitable<void> host_finished(std::size_t position, const FleetHostResult& result);
  // Once the run has left the registry, before its activity entry. Runs on
  // the blocking pool.
  virtual void run_removed(const FleetRunDetail& run);
};

struct FleetLaunch {
  FleetRunPorts ports;
  std::shared_ptr<FleetRunRegistry> registry;
  std::shared_ptr<Store> store;
  std::shared_ptr<LiveFleetRun> live;
  std::shared_ptr<FleetRunWork> work;
  // The run's result row of each of the executor's hosts (skipped hosts
  // have a row but no place in the executor).
  std::vector<std::uint32_t> index_map;
  ExecMode mode;
  ExecTimes times;
};

// The live state of a stored run, registered: from now on the run counts
// as running.
std::shared_ptr<LiveFleetRun> register_fleet_run(FleetRunRegistry& registry, const FleetRunDetail& detail);

// Starts the run's task on a strand of `executor` and returns at once; the
// task ends the run when its last host is done.
void launch_fleet_run(const asio::any_io_executor& executor, FleetLaunch launch);

}  // namespace qor
