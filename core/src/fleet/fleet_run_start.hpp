#pragma once

// Starting a command run, from a request or a rerun: the text and options
// checked, the targets resolved and the run stored on the blocking pool,
// then the run registered, announced, logged and launched. The reply does
// not wait for any host.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>

#include "qor/base/core_error.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/fleet_registry.hpp"
#include "qor/fleet/fleet_targets.hpp"
#include "fleet/fleet_live.hpp"

namespace qor {

// `sources` is what resolution reads outside the store, gathered by the
// caller.
asio::awaitable<tl::expected<FleetRunDetail, CoreError>> start_command_run(FleetRunPorts ports,
                                                                           std::shared_ptr<FleetRunRegistry> registry,
                                                                           FleetRunInput input, TargetSources sources,
                                                                           std::optional<Uuid> rerun_of);

}  // namespace qor
