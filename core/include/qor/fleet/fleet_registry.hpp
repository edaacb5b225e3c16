#pragma once

// The running fleet runs: a run is in the registry from its start until its
// end, and membership is what every fleet operation means by "running".
// Lock order: the registry, then a run's state or its output map, then a
// host's output; nothing is held across a wait on the store or the network.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/run_output.hpp"
#include "qor/runtime/cancellation.hpp"

namespace qor {

struct LiveFleetRun {
  CancellationToken cancel;
  std::mutex state_mutex;
  FleetRunDetail state;
  std::mutex outputs_mutex;
  std::map<std::uint32_t, std::shared_ptr<RunOutput>> outputs;
};

class FleetRunRegistry {
 public:
  void add(const Uuid& id, std::shared_ptr<LiveFleetRun> run);
  std::shared_ptr<LiveFleetRun> get(const Uuid& id) const;
  // False when the run is not registered.
  bool cancel(const Uuid& id);
  void remove(const Uuid& id);
  std::vector<Uuid> ids() const;
  // Sets every run's cancel signal.
  void cancel_all();

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<LiveFleetRun>> runs_;
};

}  // namespace qor
