#pragma once

// Small servers on loopback for forwards to reach, and a plain client.
// Each connection is served on a thread of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qor::forward_test {

class TargetServer {
 public:
  enum class Mode {
    // Sends back what it reads, until the client is done.
    Echo,
    // Reads until the client's end of file, then answers "got <n>" and
    // closes: a half-close that is not passed on never gets an answer.
    Answer,
    // One HTTP/1.0 answer whose body is "hello through the tunnel".
    Http,
  };
  explicit TargetServer(Mode mode);
  ~TargetServer();
  TargetServer(const TargetServer&) = delete;
  TargetServer& operator=(const TargetServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  int accepted() const noexcept { return accepted_.load(); }

 private:
  void serve(int fd);
  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// The local addresses on which some program of this machine listens on
// `port` over TCP, IPv4 and IPv6 alike, in their usual text forms.
std::set<std::string> listening_addresses(std::uint16_t port);

// A port on 127.0.0.1 with nothing listening on it.
std::uint16_t closed_port();

// Connects, sends `data`, shuts down its sending side when `half_close`,
// and reads until the other side closes (or `limit_ms` passes).
// "connect: ..." when the connection is refused.
std::string exchange(std::uint16_t port, const std::string& data, bool half_close = true, int limit_ms = 10000);

// A connection held open: for relays that must be cut.
class OpenClient {
 public:
  // A connection the listener's queue has no room for waits up to
  // `connect_limit_ms` (no limit when negative) and stays unconnected.
  explicit OpenClient(std::uint16_t port, int connect_limit_ms = -1);
  ~OpenClient();
  bool connected() const noexcept { return fd_ >= 0; }
  bool send(const std::string& data);
  // Up to `bytes`, waiting at most `limit_ms`; empty at end of file.
  std::string receive(std::size_t bytes, int limit_ms = 10000);
  // True once the other side has closed (end of file or reset).
  bool closed_by_peer(int limit_ms);

 private:
  int fd_ = -1;
};

}  // namespace qor::forward_test
