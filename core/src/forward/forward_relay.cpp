// Copying between a local TCP stream and an SSH channel, and the SOCKS
// handshake on an accepted stream.

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <system_error>
#include <vector>

#include "forward_task.hpp"
#include "qor/forward/socks.hpp"
#include "qor/runtime/run_at.hpp"

namespace qor {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Per direction, allocated once per relay and reused for every block; 64 KiB
// keeps 100 relays within about 13 MiB.
constexpr std::size_t kRelayBuffer = 64 * 1024;

// How one direction failed; thrown so that the other direction is cancelled
// at once.
struct RelayFailure {
  CoreError error;
  // A reset or an early end: how many clients hang up, not an error.
  bool normal = false;
};

bool normal_end(const std::error_code& ec) {
  return ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::eof;
}

// The first direction to fail notes why here before it throws; the other
// direction is then cancelled, and its cancellation says nothing new.
using FirstFailure = std::optional<RelayFailure>;

[[noreturn]] void fail_relay(FirstFailure& first, RelayFailure failure) {
  if (!first) first = failure;
  throw std::move(failure);
}

// The local socket is non-blocking and used in place: what it can take or
// give now is moved at once, and only a socket that has nothing (or no room)
// is waited for. An asynchronous read or write that completes at once hands
// its completion to the scheduler, which wakes another runtime thread to
// resume the relay: a futex call and a thread switch for every block.
asio::awaitable<std::pair<std::error_code, std::size_t>> read_local(tcp::socket& local, asio::mutable_buffer buffer) {
  for (;;) {
    std::error_code ec;
    const std::size_t n = local.read_some(buffer, ec);
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return std::pair{ec, n};
    auto [waited] = co_await local.async_wait(tcp::socket::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (waited) co_return std::pair{waited, std::size_t{0}};
  }
}

asio::awaitable<std::error_code> write_local(tcp::socket& local, asio::const_buffer data) {
  while (data.size() > 0) {
    std::error_code ec;
    const std::size_t n = local.write_some(data, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      auto [waited] =
          co_await local.async_wait(tcp::socket::wait_write, asio::experimental::as_tuple(asio::use_awaitable));
      if (waited) co_return waited;
      continue;
    }
    if (ec) co_return ec;
    data += n;
  }
  co_return std::error_code();
}

asio::awaitable<void> local_to_channel(tcp::socket& local, Channel& channel, std::atomic<std::uint64_t>& counter,
                                       FirstFailure& first) {
  std::vector<std::byte> buffer(kRelayBuffer);
  for (;;) {
    auto [ec, n] = co_await read_local(local, asio::buffer(buffer));
    if (ec == asio::error::eof) {
      // The client is done sending: the target sees end-of-file and may go
      // on answering.
      co_await channel.send_eof();
      co_return;
    }
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (normal_end(ec)) fail_relay(first, RelayFailure{CoreError::io(ec), true});
    if (ec) fail_relay(first, RelayFailure{CoreError::io(ec)});
    counter.fetch_add(n, std::memory_order_relaxed);
    auto written = co_await channel.write_all(std::span<const std::byte>(buffer.data(), n));
    if (!written) fail_relay(first, RelayFailure{std::move(written.error())});
  }
}

asio::awaitable<void> channel_to_local(Channel& channel, tcp::socket& local, std::atomic<std::uint64_t>& counter,
                                       FirstFailure& first) {
  std::vector<std::byte> buffer(kRelayBuffer);
  for (;;) {
    auto n = co_await channel.read_some(buffer);
    if (!n) fail_relay(first, RelayFailure{std::move(n.error())});
    if (*n == 0) {
      std::error_code ignored;
      local.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    counter.fetch_add(*n, std::memory_order_relaxed);
    const std::error_code ec = co_await write_local(local, asio::buffer(buffer.data(), *n));
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (normal_end(ec)) fail_relay(first, RelayFailure{CoreError::io(ec), true});
    if (ec) fail_relay(first, RelayFailure{CoreError::io(ec)});
  }
}

asio::awaitable<tl::expected<void, CoreError>> copy_both_ways(tcp::socket& local, Channel& channel,
                                                              ForwardCounters& counters) {
  FirstFailure first;
  std::error_code ignored;
  local.non_blocking(true, ignored);
  try {
    co_await (local_to_channel(local, channel, counters.bytes_up, first) &&
              channel_to_local(channel, local, counters.bytes_down, first));
  } catch (...) {
    // Without a noted failure this was a cut from outside (both directions
    // cancelled): it goes on up as one cancellation.
    if (!first) throw std::system_error(asio::error::operation_aborted);
  }
  if (!first || first->normal) co_return tl::expected<void, CoreError>();
  co_return tl::unexpected(std::move(first->error));
}

}  // namespace

asio::awaitable<tl::expected<void, CoreError>> relay_copy(tcp::socket& local, Channel& channel,
                                                          ForwardCounters& counters) {
  // Both directions run where the connection's owner runs: a block then
  // reaches the channel, or leaves it, in one step on the owner instead of a
  // hand-over to it and back for every library call and every wait. The
  // relay's cut (its task's cancellation) reaches the copy through the wait.
  auto owner = channel.owner_executor();
  if (!owner) owner = co_await asio::this_coro::executor;
  // The local socket moves to the owner's reactor as well: left where it was
  // accepted, each of its wakes would reach the owner through another
  // thread.
  tcp::socket moved(owner);
  if (&asio::query(owner, asio::execution::context) != &local.get_executor().context()) {
    std::error_code ec;
    const auto protocol = local.local_endpoint(ec).protocol();
    if (!ec) {
      const auto fd = local.release(ec);
      if (!ec) {
        moved.assign(protocol, fd, ec);
        if (ec) ::close(fd);
      }
    }
    if (ec) co_return tl::unexpected(CoreError::io(ec));
  }
  tcp::socket& used = moved.is_open() ? moved : local;
  co_return co_await run_at(owner, copy_both_ways(used, channel, counters));
}

asio::awaitable<std::error_code> socks_reply(tcp::socket& client, std::uint8_t code) {
  const auto bytes = socks::reply(code);
  auto [ec, n] = co_await asio::async_write(client, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec;
}

asio::awaitable<tl::expected<std::pair<std::string, std::uint16_t>, CoreError>> socks_handshake(tcp::socket& client) {
  socks::Handshake handshake;
  // The longest field is a 255-byte name or method list.
  std::array<std::uint8_t, 256> buffer{};
  for (;;) {
    const std::size_t wanted = handshake.wanted();
    auto [ec, n] = co_await asio::async_read(client, asio::buffer(buffer.data(), wanted),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (ec) co_return tl::unexpected(CoreError::io(ec));
    auto step = handshake.feed(std::span<const std::uint8_t>(buffer.data(), wanted));
    if (!step.reply.empty()) {
      auto [wec, written] =
          co_await asio::async_write(client, asio::buffer(step.reply), asio::experimental::as_tuple(asio::use_awaitable));
      if (wec == asio::error::operation_aborted) throw std::system_error(wec);
      if (wec) co_return tl::unexpected(CoreError::io(wec));
    }
    if (step.error) co_return tl::unexpected(CoreError::io(std::move(*step.error)));
    if (step.done) co_return std::make_pair(handshake.host(), handshake.port());
  }
}

}  // namespace qor
