#include "ssh/transport.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qor/runtime/oneshot.hpp"

namespace qor {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
using Resolved = tl::expected<Endpoints, std::string>;

bool is_no_address(const std::error_code& ec) {
  return ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
         ec == asio::error::no_data;
}

// Name resolution runs on a thread of its own inside the resolver and cannot
// be called off, so it reports through a one-shot that the connect can stop
// waiting for when its time limit passes.
asio::awaitable<void> resolve_into(std::string address, std::uint16_t port, OneShot<Resolved>::Sender sender) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(address, std::to_string(port), kTuple);
  if (ec) {
    sender.send(tl::make_unexpected(is_no_address(ec) ? std::string("could not resolve to any address") : ec.message()));
    co_return;
  }
  Endpoints endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  sender.send(std::move(endpoints));
}

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

asio::awaitable<tl::expected<int, std::string>> tcp_connect(std::string address, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = OneShot<Resolved>::channel();
  asio::co_spawn(executor, resolve_into(address, port, std::move(sender)), asio::detached);
  auto resolved = co_await receiver.recv(asio::use_awaitable);
  if (!resolved) co_return tl::make_unexpected(std::string("could not resolve to any address"));
  if (!*resolved) co_return tl::make_unexpected(resolved->error());
  const Endpoints& endpoints = **resolved;
  if (endpoints.empty()) co_return tl::make_unexpected(std::string("could not resolve to any address"));

  std::error_code last;
  for (const auto& endpoint : endpoints) {
    asio::ip::tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(endpoint, kTuple);
    // A cancelled connect is the caller's time limit, not a failure of
    // this address.
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (ec) {
      last = ec;
      continue;
    }
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    const int fd = socket.release(ignored);
    if (fd < 0 || !set_non_blocking(fd)) {
      if (fd >= 0) ::close(fd);
      co_return tl::make_unexpected(std::string(std::strerror(errno)));
    }
    co_return fd;
  }
  co_return tl::make_unexpected(last.message());
}

tl::expected<std::pair<int, int>, std::string> make_socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    return tl::make_unexpected(std::string("socketpair: ") + std::strerror(errno));
  return std::make_pair(fds[0], fds[1]);
}

namespace {

struct Bridge {
  Bridge(Channel c, asio::local::stream_protocol::socket s) : channel(std::move(c)), socket(std::move(s)) {}
  Channel channel;
  asio::local::stream_protocol::socket socket;
  int finished = 0;
};

// Server to session: channel data into the socket.
asio::awaitable<void> relay_down(std::shared_ptr<Bridge> bridge) {
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    auto n = co_await bridge->channel.read_some(buffer);
    if (!n || *n == 0) break;
    auto [ec, written] = co_await asio::async_write(bridge->socket, asio::buffer(buffer.data(), *n), kTuple);
    if (ec) break;
  }
  std::error_code ignored;
  bridge->socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

// Session to server: socket data into the channel.
asio::awaitable<void> relay_up(std::shared_ptr<Bridge> bridge) {
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await bridge->socket.async_read_some(asio::buffer(buffer), kTuple);
    if (ec || n == 0) break;
    auto sent = co_await bridge->channel.write_all(std::span<const std::byte>(buffer.data(), n));
    if (!sent) break;
  }
  co_await bridge->channel.send_eof();
}

asio::awaitable<void> run_bridge(std::shared_ptr<Bridge> bridge, bool down) {
  if (down)
    co_await relay_down(bridge);
  else
    co_await relay_up(bridge);
  // The first direction to end leaves the other running (a half-closed
  // stream); the second closes everything.
  if (++bridge->finished < 2) co_return;
  co_await bridge->channel.close();
  std::error_code ignored;
  bridge->socket.close(ignored);
}

}  // namespace

void start_channel_bridge(Channel channel, int fd, asio::any_io_executor executor) {
  asio::local::stream_protocol::socket socket(executor);
  std::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  auto bridge = std::make_shared<Bridge>(std::move(channel), std::move(socket));
  asio::co_spawn(executor, run_bridge(bridge, true), asio::detached);
  asio::co_spawn(executor, run_bridge(bridge, false), asio::detached);
}

}  // namespace qor
