#pragma once

// The task that owns one terminal session from SessionManager::open until
// the user closes it: it connects, opens a terminal with a shell, pumps the
// shell's output into the session's output pipeline, applies the commands
// of the session's queue, reconnects by itself when the connection drops,
// and keeps the session's state current. It is the only reader of the
// command queue and the only owner of the session's channel.

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor/session/session_manager.hpp"

namespace qor {

// Input typed while a connection is being made is kept up to this many
// bytes and sent once the shell is open; buffers beyond it are dropped.
inline constexpr std::size_t kQueuedInputLimit = 65'536;

// The delay before automatic reconnection attempt n+1 (n counting from 0);
// every later attempt waits as long as the last entry.
inline constexpr std::array<std::chrono::seconds, 6> kReconnectDelays{
    std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
    std::chrono::seconds(8), std::chrono::seconds(15), std::chrono::seconds(30)};

std::chrono::seconds reconnect_delay(std::uint32_t attempt);

// How an exit signal is shown: the standard names as they are, any other
// name as Custom("NAME").
std::string signal_text(std::string_view name);

// Runs the session until a Close command (or the end of its command queue),
// then removes it from the registry and publishes sessionRemoved. Never
// fails; errors become the session's state and notices in its terminal.
asio::awaitable<void> terminal_session_task(SessionTaskStart start);

}  // namespace qor
