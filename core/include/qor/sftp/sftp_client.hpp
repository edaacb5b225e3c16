#pragma once

// An SFTP client (protocol version 3) on one session channel of a pooled
// connection. Requests are framed here and read back through the bounded
// byte reader; the channel itself is driven by its connection's owner, so
// terminals on the same connection keep running while requests wait.
//
// Any number of requests may be in flight at once: each has its own id and
// waits for its own reply, at most the client's request time-out (10 s),
// after which it fails as timed out and a late reply is dropped. Writes to
// the channel are serialised, so packets never interleave. Once the channel
// ends, every waiting request fails and so does every later one.
//
// libssh ships an SFTP client, but its calls block on their session and
// give up on SSH_AGAIN, while our sessions are non-blocking and shared with
// terminals and forwards on one owner strand; it also has no per-request time
// limit. Framing the few requests we need ourselves keeps one model for every
// channel of a connection.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/runtime/clock.hpp"
#include "qor/ssh/channel.hpp"

namespace qor {

// Status codes of the protocol that callers look at.
inline constexpr std::uint32_t kSftpOk = 0;
inline constexpr std::uint32_t kSftpEof = 1;
inline constexpr std::uint32_t kSftpNoSuchFile = 2;
inline constexpr std::uint32_t kSftpPermissionDenied = 3;
inline constexpr std::uint32_t kSftpFailure = 4;

// Open flags.
inline constexpr std::uint32_t kSftpRead = 0x01;
inline constexpr std::uint32_t kSftpWrite = 0x02;
inline constexpr std::uint32_t kSftpAppend = 0x04;
inline constexpr std::uint32_t kSftpCreate = 0x08;
inline constexpr std::uint32_t kSftpTruncate = 0x10;
inline constexpr std::uint32_t kSftpExclusive = 0x20;

struct SftpError {
  enum class Kind : std::uint8_t {
    Status,      // the server answered with a failure status
    TimedOut,    // no reply within the request time-out
    Io,          // the channel or connection failed
    Limit,       // a limit the server announced would be exceeded
    Unexpected,  // a reply of a type the request does not take
    Protocol,    // any other misbehaviour of the server
  };
  Kind kind = Kind::Protocol;
  std::uint32_t status = 0;
  std::string text;

  static SftpError of_status(std::uint32_t code, std::string message) { return {Kind::Status, code, std::move(message)}; }
  static SftpError timed_out() { return {Kind::TimedOut, 0, {}}; }
  static SftpError io(std::string detail) { return {Kind::Io, 0, std::move(detail)}; }
  static SftpError limit(std::string detail) { return {Kind::Limit, 0, std::move(detail)}; }
  static SftpError unexpected_packet() { return {Kind::Unexpected, 0, {}}; }
  static SftpError protocol(std::string detail) { return {Kind::Protocol, 0, std::move(detail)}; }

  // The client's own description: the server's message for a status, else
  // "the server did not answer in time", "I/O: …", "Limit exceeded: …",
  // "Unexpected packet" or the description of the misbehaviour.
  std::string message() const;
};

template <class T>
using SftpResult = tl::expected<T, SftpError>;

// An attribute set of protocol version 3; absent fields were not sent.
struct SftpAttributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;
};

struct SftpName {
  std::string name;
  SftpAttributes attributes;
};

struct SftpLimits {
  std::optional<std::uint64_t> max_packet_length;
  std::optional<std::uint64_t> max_read_length;
  std::optional<std::uint64_t> max_write_length;
  std::optional<std::uint64_t> max_open_handles;
};

// What the server offered when the client started; fixed for its life.
struct SftpCapabilities {
  SftpLimits limits;
  bool hardlink = false;
  bool fsync = false;
  bool statvfs = false;
  bool expand_path = false;
};

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{10};

  // Runs the version exchange (and the limits request when the server
  // offers it) on a channel whose "sftp" subsystem has been started, then
  // reads replies in a task of its own on `executor`.
  static asio::awaitable<SftpResult<std::shared_ptr<SftpClient>>> start(
      Channel channel, asio::any_io_executor executor, std::shared_ptr<Clock> clock,
      Clock::duration request_timeout = kRequestTimeout);

  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  const SftpCapabilities& capabilities() const noexcept;
  // The server's version packet's extension list, in its order.
  const std::vector<std::pair<std::string, std::string>>& extensions() const noexcept;
  // The channel has ended (or shutdown() was called).
  bool closed() const noexcept;
  // Ends the client: waiting requests fail, and the channel closes.
  void shutdown();

  asio::awaitable<SftpResult<std::string>> realpath(std::string path);
  asio::awaitable<SftpResult<SftpAttributes>> stat(std::string path);
  asio::awaitable<SftpResult<SftpAttributes>> lstat(std::string path);
  // OPENDIR, READDIR until end of folder, CLOSE: every name the server
  // sent, "." and ".." included.
  asio::awaitable<SftpResult<std::vector<SftpName>>> read_dir(std::string path);
  asio::awaitable<SftpResult<void>> mkdir(std::string path);
  asio::awaitable<SftpResult<void>> rmdir(std::string path);
  asio::awaitable<SftpResult<void>> remove(std::string path);
  asio::awaitable<SftpResult<void>> rename(std::string from, std::string to);
  asio::awaitable<SftpResult<void>> setstat(std::string path, SftpAttributes attributes);

  // File handles: opaque strings the server gave.
  asio::awaitable<SftpResult<std::string>> open(std::string path, std::uint32_t flags);
  asio::awaitable<SftpResult<void>> close(std::string handle);
  // None at the end of the file.
  asio::awaitable<SftpResult<std::optional<std::string>>> read(std::string handle, std::uint64_t offset,
                                                               std::uint32_t length);
  asio::awaitable<SftpResult<void>> write(std::string handle, std::uint64_t offset, std::string data);
  // The bytes a WRITE request on `handle` needs in front of its data.
  static std::size_t write_room(std::string_view handle) noexcept;
  // A WRITE of the `length` bytes at `at` in `buffer`, with at least
  // write_room(handle) bytes before them: the request is framed in that
  // room and sent from the buffer, so a block read from disk straight into
  // place reaches the channel without another copy.
  asio::awaitable<SftpResult<void>> write_in_place(std::string handle, std::uint64_t offset, std::string buffer,
                                                   std::size_t at, std::size_t length);
  // The writes issued before it are answered first (the server answers in
  // order); then "fsync@openssh.com" when the server offers it.
  asio::awaitable<SftpResult<void>> flush(std::string handle);

  struct Impl;

 private:
  explicit SftpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace qor
