#include "ssh/socket_intake.hpp"

#include <libssh/callbacks.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

// Library functions that its public headers leave out; all are exported by
// the static build.
struct ssh_socket_struct;
struct ssh_poll_handle_struct;
extern "C" {
std::uint32_t ssh_buffer_pass_bytes(ssh_buffer buffer, std::uint32_t len);
int ssh_socket_get_fd(ssh_socket_struct* socket);
int ssh_socket_buffered_write_bytes(ssh_socket_struct* socket);
int ssh_poll_get_fd(ssh_poll_handle_struct* handle);
bool ssh_poll_is_locked(ssh_poll_handle_struct* handle);
void ssh_poll_remove_events(ssh_poll_handle_struct* handle, short events);
std::size_t ssh_packet_socket_callback(const void* data, std::size_t len, void* user);
}

namespace qor {
namespace {

// The leading members of libssh 0.11's private structs, as far as the
// intake uses them.
struct SessionHead {
  int error_code;
  char error_buffer[1024];
  void* callbacks;
  int log_verbosity;
  ssh_socket_struct* socket;
};

struct SocketHead {
  int fd;
  int fd_is_socket;
  int last_errno;
  int read_wontblock;
  int write_wontblock;
  int data_except;
  int state;
  ssh_buffer out_buffer;
  ssh_buffer in_buffer;
  ssh_session session;
  ssh_socket_callbacks callbacks;
  ssh_poll_handle_struct* poll_handle;
};

struct PollHandleHead {
  void* ctx;
  ssh_session session;
  union {
    int fd;
    std::size_t idx;
  } x;
  short events;
  std::uint32_t lock_cnt;
};

// The library's "connected" socket state.
constexpr int kSocketConnected = 2;

SocketHead* head(void* socket) { return static_cast<SocketHead*>(socket); }

// The handle's lock count, found by watching the library's own test of it.
bool lock_count_is_where_expected(ssh_poll_handle_struct* handle) {
  auto* poll = reinterpret_cast<PollHandleHead*>(handle);
  if (ssh_poll_is_locked(handle)) return false;
  ++poll->lock_cnt;
  const bool seen = ssh_poll_is_locked(handle);
  --poll->lock_cnt;
  return seen && !ssh_poll_is_locked(handle);
}

}  // namespace

SocketIntake SocketIntake::attach(ssh_session session, int fd) {
  SocketIntake intake;
  if (session == nullptr || fd < 0) return intake;
  ssh_socket_struct* socket = reinterpret_cast<SessionHead*>(session)->socket;
  if (socket == nullptr || ssh_socket_get_fd(socket) != fd) return intake;
  SocketHead* s = head(socket);
  if (s->session != session || s->state != kSocketConnected) return intake;
  if (s->out_buffer == nullptr || s->in_buffer == nullptr) return intake;
  if (ssh_socket_buffered_write_bytes(socket) != static_cast<int>(ssh_buffer_get_len(s->out_buffer))) return intake;
  if (s->callbacks == nullptr || s->callbacks->data != &ssh_packet_socket_callback ||
      s->callbacks->userdata != session)
    return intake;
  if (s->poll_handle == nullptr || ssh_poll_get_fd(s->poll_handle) != fd) return intake;
  if (!lock_count_is_where_expected(s->poll_handle)) return intake;
  intake.socket_ = socket;
  intake.fd_ = fd;
  return intake;
}

SocketIntake::Result SocketIntake::take(std::size_t limit, std::uint64_t& in_bytes) {
  SocketHead* s = head(socket_);
  if (s->state != kSocketConnected || s->poll_handle == nullptr || s->data_except != 0) return Result::ended;
  // The block is read into a buffer of the thread, behind the part packet
  // the library's buffer holds from the last read, and only what ends
  // in a part packet again goes back there. Read into the library's buffer
  // itself, the block would grow it to the next power of two above the
  // block and the last part packet (512 KiB for a 256 KiB block), and a
  // library buffer never shrinks: every connection, idle ones in the pool
  // included, would hold that much for as long as it lives.
  thread_local std::vector<std::uint8_t> block;
  const std::uint32_t held = ssh_buffer_get_len(s->in_buffer);
  if (block.size() < held + limit) block.resize(held + limit);
  if (held > 0) std::memcpy(block.data(), ssh_buffer_get(s->in_buffer), held);
  ssize_t n;
  do {
    n = ::recv(fd_, block.data() + held, limit, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    const bool again = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return again ? Result::drained : Result::ended;
  }
  in_bytes += static_cast<std::uint64_t>(n);
  s->read_wontblock = 1;
  // The part packet is in the block now; the library's buffer starts over.
  ssh_buffer_reinit(s->in_buffer);

  // As in the library's own poll, the socket's handle is locked while the
  // packets are handled: a library call made from a callback then leaves
  // the socket alone instead of reading into its buffer under this loop.
  auto* handle = s->poll_handle;
  ++reinterpret_cast<PollHandleHead*>(handle)->lock_cnt;
  const std::size_t total = held + static_cast<std::size_t>(n);
  std::size_t done = 0;
  std::size_t processed;
  do {
    processed = s->callbacks->data(block.data() + done, total - done, s->callbacks->userdata);
    done += processed;
  } while (processed > 0 && done < total && s->state == kSocketConnected);
  // What ends in a part packet waits in the library's buffer, where its own
  // reads would leave it too.
  if (done < total && s->state == kSocketConnected) {
    if (ssh_buffer_add_data(s->in_buffer, block.data() + done, static_cast<std::uint32_t>(total - done)) != SSH_OK) {
      if (s->poll_handle == handle) --reinterpret_cast<PollHandleHead*>(handle)->lock_cnt;
      return Result::ended;
    }
  }
  // A disconnect handled above closes the socket and frees its handle.
  if (s->poll_handle == handle) --reinterpret_cast<PollHandleHead*>(handle)->lock_cnt;
  return s->state == kSocketConnected ? Result::took : Result::ended;
}

void SocketIntake::mark_writable() { head(socket_)->write_wontblock = 1; }

SocketIntake::Result SocketIntake::give(std::uint64_t& out_bytes) {
  SocketHead* s = head(socket_);
  if (s->state != kSocketConnected || s->data_except != 0) return Result::ended;
  for (;;) {
    const std::uint32_t len = ssh_buffer_get_len(s->out_buffer);
    if (len == 0) {
      // As the library's own poll does once its buffer is empty: nothing
      // is pending any more (its "write pending" flag is this event).
      if (s->poll_handle != nullptr) ssh_poll_remove_events(s->poll_handle, POLLOUT);
      return Result::drained;
    }
    ssize_t n;
    do {
      n = ::send(fd_, ssh_buffer_get(s->out_buffer), len, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Result::took : Result::ended;
    ssh_buffer_pass_bytes(s->out_buffer, static_cast<std::uint32_t>(n));
    out_bytes += static_cast<std::uint64_t>(n);
    if (static_cast<std::uint32_t>(n) < len) return Result::took;
  }
}

}  // namespace qor
