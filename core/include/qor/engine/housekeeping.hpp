#pragma once

// The housekeeping task, for runtimes that spawn it themselves (tests);
// Core::start_background_tasks spawns it once.

#include <asio/awaitable.hpp>
#include <chrono>

#include "qor/engine/core.hpp"

namespace qor {

inline constexpr std::chrono::seconds kHousekeepingPeriod{10};

// Ticks every 10 seconds on the engine's clock, the first tick at once;
// each tick runs Core::housekeeping_tick on the blocking pool. Ends when
// the runtime shuts down.
asio::awaitable<void> housekeeping_task(Core core);

}  // namespace qor
