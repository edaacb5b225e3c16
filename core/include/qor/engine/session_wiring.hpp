#pragma once

// The engine's side of terminal sessions, for the programs and tests that
// hold the engine: the session subsystem's service does the work
// (qor/session/terminal_service.hpp), these reach it from a `Core`.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>

#include "qor/base/core_error.hpp"
#include "qor/engine/core.hpp"
#include "qor/session/session_handle.hpp"
#include "qor/session/session_info.hpp"

namespace qor {

// The engine's observer of session events. Holds the engine weakly: once it
// is gone, events are dropped.
SessionObserver session_event_sink(WeakCore core);

// Opens a terminal session on a saved host (its jump chain and the chosen
// account) or on a quick target; fails before any session exists when the
// target does not resolve. Needs an open store.
tl::expected<SessionInfo, CoreError> resolve_session_target(const Core& core, const SessionTarget& target,
                                                            std::uint32_t cols, std::uint32_t rows);

// For a program about to stop its runtime: tells every session to close,
// waits (at most `limit`) until their tasks have ended, then closes the
// shared pool's connections. A task still waiting on its channel when the
// runtime stops would otherwise never end.
asio::awaitable<void> stop_sessions(Core core, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qor
