#pragma once

// A run as the requests read it: a running run's state and output from its
// live copy in the registry, a finished one's from the store. Each blocks
// on the store.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/fleet_registry.hpp"

namespace qor {

class Store;

tl::expected<FleetRunDetail, CoreError> read_fleet_run(const FleetRunRegistry& registry, Store& store, const Uuid& id);
tl::expected<FleetOutput, CoreError> read_fleet_output(const FleetRunRegistry& registry, Store& store, const Uuid& id,
                                                       std::uint32_t index);
// The summaries of a page of stored runs, with the running ones' live.
void overlay_live_fleet_runs(const FleetRunRegistry& registry, std::vector<FleetRun>& runs);

// The text "save output" writes: one host's output, or every host's under
// a line naming the host and how it ended.
tl::expected<std::string, CoreError> fleet_output_text(const FleetRunRegistry& registry, Store& store,
                                                       const Uuid& run_id, std::optional<std::uint32_t> index);

// The hosts a rerun takes again.
std::vector<FleetTarget> select_rerun_targets(const FleetRunDetail& run, RerunScope scope);

}  // namespace qor
