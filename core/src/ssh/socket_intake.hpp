#pragma once

// Reads a session's socket in large blocks on the library's behalf, and
// writes its queued output without the library's poll.
//
// Left to itself, libssh takes at most 4 KiB per read and polls the socket
// before each one: two system calls per 4 KiB, which on a busy channel cost
// more than the decryption. The owner already knows when the socket is
// readable (its own wait fired), so it reads a large block straight into the
// library's input buffer and hands the library every complete packet in it,
// as the library's own read callback does. Bytes of an incomplete packet stay
// in that buffer, where the library's own reads append to them, so the
// stream stays whole whichever side reads next.
//
// This reaches into the library's private socket, which its headers do not
// describe. The layout is that of the pinned libssh 0.11 build; `attach`
// checks every member it relies on against the library's own accessors and
// gives an unusable intake when anything differs, in which case the library
// keeps reading for itself.

#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>

namespace qor {

class SocketIntake {
 public:
  enum class Result {
    took,     // a block was read and its complete packets handled
    drained,  // the socket has nothing more now
    ended,    // end of stream or an error: the library's own read must see it
  };

  SocketIntake() = default;
  // The intake for a session whose transport is up over `fd`; unusable when
  // the library's socket does not look as expected.
  static SocketIntake attach(ssh_session session, int fd);

  bool usable() const noexcept { return socket_ != nullptr; }

  // Strand only, between library calls. Reads one block of up to `limit`
  // bytes and lets the library handle the packets it completes; adds the
  // bytes read to `in_bytes`.
  Result take(std::size_t limit, std::uint64_t& in_bytes);

  // Strand only, between library calls. Sends what the library has queued
  // for the socket straight from its output buffer: `drained` once all of
  // it went, `took` when the socket is full with some left (its write wait
  // then says when to go on), `ended` on an error, which the library's own
  // write must meet. The library itself sends only after its own poll saw
  // the socket writable, so each packet it queues would cost a poll (that
  // also reads the socket in small pieces); it treats a full socket as an
  // error, so it is not asked to try without one.
  Result give(std::uint64_t& out_bytes);
  // Tells the library the socket can take a write now, as its own poll
  // would, so that a packet it sends next goes out at once: for a last
  // packet (the disconnect) that no pump follows.
  void mark_writable();

 private:
  void* socket_ = nullptr;
  int fd_ = -1;
};

}  // namespace qor
