#pragma once

// The byte streams a session runs over: a TCP connection made by us, or one
// end of a socket pair whose other end is relayed through a direct-tcpip
// channel of the jump host's connection.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "qor/ssh/channel.hpp"

namespace qor {

// Resolves `address` and connects to each resolved address in the
// resolver's order until one accepts. The socket comes back as a
// non-blocking descriptor with TCP_NODELAY set (a failure to set it is
// ignored). The error is the last attempt's text, or "could not resolve to
// any address".
asio::awaitable<tl::expected<int, std::string>> tcp_connect(std::string address, std::uint16_t port);

// A connected pair of non-blocking stream sockets.
tl::expected<std::pair<int, int>, std::string> make_socket_pair();

// Relays between `fd` and `channel` until either side ends, then closes both.
// Runs on `executor` (the jump connection's strand), detached.
void start_channel_bridge(Channel channel, int fd, asio::any_io_executor executor);

}  // namespace qor
