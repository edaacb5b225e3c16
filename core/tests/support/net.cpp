#include "support/net.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

namespace {

std::pair<int, int> ephemeral_range() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  in >> low >> high;
  return {low, high};
}

bool can_bind(const in_addr& address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Servers set SO_REUSEADDR too, so a port in TIME_WAIT is usable.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = address;
  addr.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The inodes of listening sockets on address:port in /proc/net/tcp.
std::set<std::string> listening_inodes(const in_addr& address, std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", address.s_addr, port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state == "0A" && local == wanted) inodes.insert("socket:[" + inode + "]");
  }
  return inodes;
}

bool holds_any(pid_t pid, const std::set<std::string>& links) {
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[128];
    ssize_t n = ::readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (links.count(target) != 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool is_loopback(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

tl::expected<std::uint16_t, std::string> pick_free_port(const std::string& address) {
  in_addr addr{};
  if (::inet_pton(AF_INET, address.c_str(), &addr) != 1 || !is_loopback(address)) {
    return tl::make_unexpected("not an IPv4 loopback address: " + address);
  }
  auto [low, high] = ephemeral_range();
  // Stay below the ephemeral range; if it starts very low, go above it.
  int first = 10000, last = low - 1;
  if (last - first < 1000) {
    first = high + 1;
    last = 65535;
  }
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto port = static_cast<std::uint16_t>(pick(random));
    if (can_bind(addr, port)) return port;
  }
  return tl::make_unexpected("no free port found on " + address);
}

std::set<std::string> listening_socket_links(const std::string& address, std::uint16_t port) {
  in_addr addr{};
  if (::inet_pton(AF_INET, address.c_str(), &addr) != 1) return {};
  return listening_inodes(addr, port);
}

bool tree_listens_on(pid_t root, const std::string& address, std::uint16_t port) {
  in_addr addr{};
  if (::inet_pton(AF_INET, address.c_str(), &addr) != 1) return false;
  auto inodes = listening_inodes(addr, port);
  if (inodes.empty()) return false;
  for (pid_t pid : process_tree(root)) {
    if (holds_any(pid, inodes)) return true;
  }
  return false;
}

bool accepts_connections(const std::string& address, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

StartOutcome wait_for_listener(pid_t root, const std::string& address, std::uint16_t port,
                               const std::function<bool()>& alive, std::chrono::milliseconds limit) {
  StartOutcome outcome = StartOutcome::timed_out;
  wait_until(
      [&] {
        if (!alive()) {
          outcome = StartOutcome::exited;
          return true;
        }
        if (tree_listens_on(root, address, port) && accepts_connections(address, port)) {
          outcome = StartOutcome::ready;
          return true;
        }
        return false;
      },
      limit);
  return outcome;
}

tl::expected<ListeningServer, std::string> start_listening_server(
    std::string_view name, const std::string& address, const std::filesystem::path& log_path,
    const std::function<tl::expected<std::vector<std::string>, std::string>(std::uint16_t port)>& command) {
  std::string last_log;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto port = pick_free_port(address);
    if (!port) return tl::make_unexpected(port.error());
    auto argv = command(*port);
    if (!argv) return tl::make_unexpected(argv.error());
    if (auto w = write_file(log_path, ""); !w) return tl::make_unexpected(w.error());
    auto process = Process::spawn(*argv, {.log = log_path});
    if (!process) return tl::make_unexpected(process.error());
    auto outcome = wait_for_listener(process->pid(), address, *port, [&process] { return process->running(); });
    last_log = read_file(log_path).value_or("");
    if (outcome == StartOutcome::ready) return ListeningServer{std::move(*process), *port};
    // Another test may have taken the port between the pick and the bind.
    if (outcome == StartOutcome::exited && last_log.find("Address already in use") != std::string::npos) continue;
    return tl::make_unexpected(std::string(name) + (outcome == StartOutcome::exited ? " exited" : " did not start") +
                               ":\n" + last_log);
  }
  return tl::make_unexpected(std::string(name) + " found no free port:\n" + last_log);
}

}  // namespace qor::test
