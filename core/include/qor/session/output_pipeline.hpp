#pragma once

// The one road every byte shown in a session's terminal takes, and the two
// ways a session's task changes what the engine reports about it. All run
// on the session's own task, one call at a time, so a session's chunks are
// processed strictly in order. None of them fails.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qor/session/session_bytes.hpp"
#include "qor/session/session_handle.hpp"
#include "qor/session/session_info.hpp"

namespace qor {

class EventBus;

// Changes a session's info and publishes sessionChanged with the result
// while the info is still locked. Changes made on different threads (a log
// that starts on the blocking pool while the connection comes up on the
// session's task) then reach every listener in the order they were made, so
// the last event always holds the current info. `change` returns false when
// nothing changed; nothing is published then and nullopt is returned.
std::optional<SessionInfo> change_session_info(SessionHandle& handle, const EventBus& events,
                                               const std::function<bool(SessionInfo&)>& change);

// Updates what the output tells about the session (bracketed paste), hands
// the chunk to the session log, keeps it for replay and sends it to every
// attached view.
void session_push_output(const SessionContext& session, OutputChunk chunk);

// The bytes of a notice line: on a line of its own, bold yellow, after
// three asterisks.
std::string notice_line(std::string_view text);

// Writes a notice into the terminal through session_push_output, so it is
// logged, replayed and shown like shell output.
void session_write_notice(const SessionContext& session, std::string_view text);

// Stores the new state, reports the start or end of a connected period to
// the observer, and publishes sessionChanged.
void session_set_state(const SessionContext& session, SessionState state);

// Ends the running connected period, if any, and reports its length with
// `info` to the observer.
void session_flush_pending(const SessionContext& session, const SessionInfo& info);

}  // namespace qor
