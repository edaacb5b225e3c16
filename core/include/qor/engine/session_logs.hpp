#pragma once

// The engine's side of session logs: starting the log of one open session,
// the automatic start when a session to a saved host opens, stopping the
// logs a switch has turned off, and the retention sweep. Only sessions to
// saved hosts are ever logged. Everything here blocks on the store and the
// disk: request coroutines call it through the blocking pool.

#include <cstdint>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/engine/core.hpp"
#include "qor/session/session_info.hpp"

namespace qor {

class Store;

// The size cap of one log part for the setting `maxFileMb`: that many MiB
// within 1..1024, 1 MiB for 0 and 1 GiB above 1024 (stored rows may predate
// the checks).
std::uint64_t session_log_max_bytes(std::uint32_t max_file_mb);

// Opens a log for the session with the current settings, marks the session
// as logging and records the start in the activity log. Refuses a session
// without a saved host; a log that cannot be created is InvalidInput with
// the folder and the file system's reason.
Core::Result<SessionInfo> start_session_log(const Core& core, Store& store, const SessionInfo& info);

// For a session that has just opened: starts its log when its host's switch
// is effectively on. Never fails: a log that cannot start is a warning in
// the application log, and the session goes on without one.
SessionInfo auto_start_session_log(const Core& core, Store& store, SessionInfo info);

// After a switch changed: ends the log of every session whose host is no
// longer effectively on (or can no longer be read) and clears its flag.
void stop_session_logs_switched_off(const Core& core, Store& store);

// Deletes log files older than the retention setting, never one a running
// log writes to, and drops the switches of groups and hosts that are gone.
// Reports nothing to the caller.
void sweep_session_logs(const Core& core, Store& store);

}  // namespace qor
