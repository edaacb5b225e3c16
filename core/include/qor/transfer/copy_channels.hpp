#pragma once

// How many further SFTP channels one large copy to or from a host opens,
// for queued transfers and folder sync alike. One channel's window caps a
// copy at that much per round trip, so a large one goes over several; but
// every channel is a session on the server's connection, and a server
// takes only so many (OpenSSH's MaxSessions): a copy's channels leave one
// session free for whatever the user opens next (a terminal, a listing).

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/runtime/clock.hpp"
#include "qor/sftp/sftp_client.hpp"
#include "qor/sftp/sftp_manager.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

class ConnectionPool;

// Sessions a server takes on one connection: OpenSSH's default
// MaxSessions. Past it a channel is refused and opened on a connection of
// its own instead, a login more.
inline constexpr std::size_t kSessionsPerConnection = 10;

// A copy with at least this much left to carry goes over several channels.
inline constexpr std::uint64_t kSpreadFrom = 32ull << 20;

// The further channels a copy asks for: on its reading side (a download)
// or its writing side (an upload), `fewest` of them and up to `most` while
// the connection has room.
struct ChannelWant {
  bool reads = false;
  std::size_t fewest = 0;
  std::size_t most = 0;
  bool any() const noexcept { return most > 0; }
};

// What a copy of `size` bytes continued at `offset` asks for.
ChannelWant channels_wanted(std::uint64_t size, std::uint64_t offset, bool source_local, bool target_local);

// How many channels to open on the pool's connection for `pool_key`:
// `fewest`, and more up to `most` while that connection keeps one session
// free beside them.
std::size_t channels_to_open(ConnectionPool& pool, const std::string& pool_key, std::size_t fewest, std::size_t most);

// Opens that many SFTP channels for `spec`, side by side (each takes a few
// round trips of its own); fewer, or none, when some cannot be opened.
asio::awaitable<std::vector<SftpLink>> open_copy_channels(
    std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext ssh, std::size_t fewest, std::size_t most,
    Clock::duration request_timeout = SftpClient::kRequestTimeout);

}  // namespace qor
