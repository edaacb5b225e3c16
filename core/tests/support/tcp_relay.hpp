#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace qor::test {

// A TCP relay on loopback between a client and a server, standing in for a
// bad network: it can add latency per direction (this kernel has no netem),
// pass bytes at a slow link's rate, hold every byte, cut every connection at
// once, or refuse new ones. One
// thread serves all connections.
//
//   auto relay = TcpRelay::start(host->host(), host->port());
//   relay->set_delay(TcpRelay::Direction::to_server, 50ms);
//   ssh_run(host->endpoint().via(relay->host(), relay->port()), ...);
class TcpRelay {
 public:
  enum class Direction { to_server, to_client };

  // Listens on a free port of listen_address; both addresses must be
  // loopback.
  static tl::expected<TcpRelay, std::string> start(const std::string& target_host, std::uint16_t target_port,
                                                   const std::string& listen_address = "127.0.0.1");

  TcpRelay(TcpRelay&&) noexcept;
  TcpRelay& operator=(TcpRelay&&) noexcept;
  ~TcpRelay();

  const std::string& host() const;
  std::uint16_t port() const;

  // Resets every current connection on both sides; returns once they are
  // closed. Later connections are relayed as usual.
  void cut();
  // The next bytes read from that side are dropped and the connection they
  // came on is reset in both directions, as by a link that fails while a
  // packet is on its way: a request then never reaches the server, or its
  // reply never reaches the client after the server acted on it.
  void cut_at_next(Direction direction);
  // While on, bytes are read and held but not passed on (the connections stay
  // open); turning it off releases them in order.
  void stall(bool on);
  // Passes that side's next `bytes` on and then stalls it alone, as stall()
  // does for both, until stall(false): a copy cut after this cannot have
  // ended, however fast the machine.
  void stall_after(Direction direction, std::uint64_t bytes);
  // While on, the relay does not listen, so new connections are refused as
  // by a host whose SSH server is gone; connections already open are left
  // alone (cut() ends them). Turned off, it listens on the same port again.
  void refuse(bool on);
  // Each chunk read from that side is passed on no earlier than this long
  // after it arrived; applies to bytes read from now on.
  void set_delay(Direction direction, std::chrono::milliseconds delay);
  // Passes that side's bytes on at about this many bytes a second, per
  // connection; 0 (the start) passes them as fast as the peer takes them.
  void set_rate(Direction direction, std::uint64_t bytes_per_second);

  // Bytes passed on so far, over all connections.
  std::uint64_t bytes(Direction direction) const;
  // Bytes read from that side and not passed on yet (while stalled, say),
  // over the connections still open.
  std::uint64_t held(Direction direction) const;
  std::size_t connections_accepted() const;
  std::size_t connections_open() const;

  // Closes the listener and every connection and joins the thread.
  void stop();

 private:
  struct Impl;
  explicit TcpRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::test
