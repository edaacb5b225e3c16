#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string_view>
#include <vector>
#include <set>
#include <string>

#include <tl/expected.hpp>

#include "support/process.hpp"

namespace qor::test {

// A port on `address` that nothing listens on now, picked at random below
// the kernel's ephemeral range so that outgoing connections of parallel
// tests never take it between the pick and the server's bind.
tl::expected<std::uint16_t, std::string> pick_free_port(const std::string& address);

// True for 127.0.0.0/8 and ::1: fixtures refuse anything else.
bool is_loopback(const std::string& address);

// Whether a process of the tree rooted at `root` holds a listening TCP
// socket on address:port (checked through /proc, so another server that
// won the port does not count).
bool tree_listens_on(pid_t root, const std::string& address, std::uint16_t port);

// The "socket:[inode]" names of listening TCP sockets on address:port.
std::set<std::string> listening_socket_links(const std::string& address, std::uint16_t port);

// True when a TCP connect to address:port succeeds.
bool accepts_connections(const std::string& address, std::uint16_t port);

enum class StartOutcome { ready, exited, timed_out };

// Waits (bounded) until the tree of `root` listens on address:port and the
// port accepts connections; stops early when `alive` turns false.
StartOutcome wait_for_listener(pid_t root, const std::string& address, std::uint16_t port,
                               const std::function<bool()>& alive,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

// A server started on a free port of `address`.
struct ListeningServer {
  Process process;
  std::uint16_t port = 0;
};

// Starts the server that `command(port)` describes on a free port, waits
// until it listens, and tries another port when a parallel test took the
// chosen one between the pick and the bind. `command` may also write the
// server's configuration for that port. The server's output goes to
// `log_path`; a failure carries it.
tl::expected<ListeningServer, std::string> start_listening_server(
    std::string_view name, const std::string& address, const std::filesystem::path& log_path,
    const std::function<tl::expected<std::vector<std::string>, std::string>(std::uint16_t port)>& command);

}  // namespace qor::test
