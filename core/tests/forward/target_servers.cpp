#include "target_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qor::forward_test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool wait_readable(int fd, int limit_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, limit_ms) > 0;
}

void write_all(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

TargetServer::TargetServer(Mode mode) : mode_(mode) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto addr = loopback(0);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t length = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      if (!wait_readable(listen_fd_, 100)) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

TargetServer::~TargetServer() {
  stopping_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& worker : workers_) worker.join();
}

void TargetServer::serve(int fd) {
  char buffer[65536];
  std::size_t total = 0;
  std::string request;
  for (;;) {
    if (!wait_readable(fd, 200)) {
      if (stopping_) break;
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (mode_ == Mode::Echo) write_all(fd, std::string(buffer, static_cast<std::size_t>(n)));
    if (mode_ == Mode::Http) {
      request.append(buffer, static_cast<std::size_t>(n));
      if (request.find("\r\n\r\n") != std::string::npos) {
        const std::string body = "hello through the tunnel";
        write_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
        break;
      }
    }
  }
  if (mode_ == Mode::Answer) write_all(fd, "got " + std::to_string(total));
  ::close(fd);
}

std::set<std::string> listening_addresses(std::uint16_t port) {
  // /proc/net/tcp{,6}: "sl local_address rem_address st ...", the address in
  // hex as the kernel stores it (32-bit words in host order), the port in
  // hex, state 0A for a listening socket.
  std::set<std::string> found;
  for (const int family : {AF_INET, AF_INET6}) {
    std::ifstream table(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      const std::string hex = local.substr(0, colon);
      unsigned char bytes[16] = {};
      for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
      }
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(family, bytes, text, sizeof text);
      found.insert(text);
    }
  }
  return found;
}

std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto addr = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string exchange(std::uint16_t port, const std::string& data, bool half_close, int limit_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return "connect: " + error;
  }
  write_all(fd, data);
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buffer[65536];
  while (wait_readable(fd, limit_ms)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

OpenClient::OpenClient(std::uint16_t port, int connect_limit_ms) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connect_limit_ms >= 0) {
    // A blocking connect gives up after the send time limit.
    const timeval limit{connect_limit_ms / 1000, (connect_limit_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  auto addr = loopback(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OpenClient::~OpenClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenClient::send(const std::string& data) {
  if (fd_ < 0) return false;
  write_all(fd_, data);
  return true;
}

std::string OpenClient::receive(std::size_t bytes, int limit_ms) {
  std::string out;
  char buffer[4096];
  while (out.size() < bytes && wait_readable(fd_, limit_ms)) {
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, bytes - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool OpenClient::closed_by_peer(int limit_ms) {
  char buffer[4096];
  while (wait_readable(fd_, limit_ms)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace qor::forward_test
