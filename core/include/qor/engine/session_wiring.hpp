#pragma once

// The engine's side of terminal sessions and connections: the connect
// context of a session's attempts, the observer that turns session events
// into activity entries, and opening a session on a saved host or a quick
// target.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/engine/core.hpp"
#include "qor/session/session_handle.hpp"
#include "qor/session/session_info.hpp"

namespace qor {

class ConnectionPool;
class Store;

// A connection pool nobody else uses, driven on the runtime behind
// `executor` with the engine's clock.
std::shared_ptr<ConnectionPool> make_private_pool(const Core& core, const asio::any_io_executor& executor);

// The context of one connection attempt of a terminal session: the open
// store (Locked otherwise), the keepalive setting (at least 5 s; 15 s when
// the settings cannot be read), the interactive prompts with the session as
// their session, and the shared pool.
tl::expected<SessionConnectContext, CoreError> session_connect_context(const Core& core, const Uuid& session_id);

// The engine's observer of session events. Holds the engine weakly: once it
// is gone, events are dropped.
SessionObserver session_event_sink(WeakCore core);

// The stored password of the login a session on a saved host uses: the
// session's account resolved anew, which must still log in as the session's
// user. Fails for a quick session, for an account that no longer resolves
// and for a login without a stored password. Reads the store and decrypts:
// blocking work.
tl::expected<SecretBuffer, CoreError> session_account_password(Store& store, const SessionInfo& info);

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
