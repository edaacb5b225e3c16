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
#include "qor/sftp/sftp_types.hpp"
#include "qor/ssh/channel.hpp"

namespace qor {

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  // How long a server may stay silent, after a request has gone out, before
  // the request fails. A host that is busy (or an engine on a busy computer
  // that reads late) can go ten seconds without a byte and still answer; a
  // stalled link is meanwhile found by the connection's keepalives as well.
  static constexpr std::chrono::seconds kRequestTimeout{30};
  // A folder listing ends with an error past either: a server that never
  // says "end of folder" would otherwise grow the engine without bound, and
  // one that sends a name now and then would hold the listing for ever.
  // Real folders of this size are rare and already beyond what a pane can
  // show; a listing of this many entries takes a few seconds on a slow link.
  static constexpr std::size_t kMaxListingEntries = 100'000;
  static constexpr std::chrono::seconds kListingTimeLimit{120};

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
  // OPENDIR, READDIRs (several in flight) until end of folder, and a CLOSE
  // not waited for: every name the server sent, "." and ".." included.
  // More than kMaxListingEntries names, or a listing still going after
  // kListingTimeLimit on the client's clock, fail as Limit.
  asio::awaitable<SftpResult<std::vector<SftpName>>> read_dir(std::string path);
  asio::awaitable<SftpResult<void>> mkdir(std::string path);
  asio::awaitable<SftpResult<void>> rmdir(std::string path);
  asio::awaitable<SftpResult<void>> remove(std::string path);
  asio::awaitable<SftpResult<void>> rename(std::string from, std::string to);
  // A rename that replaces `to` at once ("posix-rename@openssh.com"); fails
  // as unsupported, sending nothing, where the server does not offer it.
  asio::awaitable<SftpResult<void>> posix_rename(std::string from, std::string to);
  asio::awaitable<SftpResult<void>> setstat(std::string path, SftpAttributes attributes);
  // SETSTAT on the link at `path` itself ("lsetstat@openssh.com"); fails
  // as unsupported, sending nothing, where the server does not offer it.
  asio::awaitable<SftpResult<void>> lsetstat(std::string path, SftpAttributes attributes);
  // The text a link holds (READLINK), as the server reports it.
  asio::awaitable<SftpResult<std::string>> readlink(std::string path);

  // File handles: opaque strings the server gave.
  // `attributes` are those a created file gets (its permissions, say).
  asio::awaitable<SftpResult<std::string>> open(std::string path, std::uint32_t flags, SftpAttributes attributes = {});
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

  // A request that has gone out, its answer still to come: awaited once
  // with status(), or dropped where nothing depends on it (the answer is
  // then read and thrown away). A server handles the requests about one
  // file in the order they reach it, and one task's requests leave in the
  // order it sends them: a copy sends its last writes, the close, the
  // times and the rename in one go and waits once.
  class Sent {
   public:
    Sent(Sent&&) noexcept;
    Sent& operator=(Sent&&) noexcept;
    ~Sent();

   private:
    friend class SftpClient;
    struct State;
    explicit Sent(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  asio::awaitable<SftpResult<Sent>> send_realpath(std::string path);
  asio::awaitable<SftpResult<Sent>> send_stat(std::string path);
  asio::awaitable<SftpResult<Sent>> send_lstat(std::string path);
  asio::awaitable<SftpResult<Sent>> send_open(std::string path, std::uint32_t flags, SftpAttributes attributes = {});
  asio::awaitable<SftpResult<Sent>> send_close(std::string handle);
  asio::awaitable<SftpResult<Sent>> send_setstat(std::string path, SftpAttributes attributes);
  // read(), sent and not waited for: its data comes with data().
  asio::awaitable<SftpResult<Sent>> send_read(std::string handle, std::uint64_t offset, std::uint32_t length);
  // write_in_place(), sent and not waited for.
  asio::awaitable<SftpResult<Sent>> send_write_in_place(std::string handle, std::uint64_t offset, std::string buffer,
                                                         std::size_t at, std::size_t length);
  // The answer to a request sent above: done, or the server's status, or
  // the same time-out as any request's; a stat's attributes; an open's
  // handle; a realpath's path.
  asio::awaitable<SftpResult<void>> status(Sent sent);
  asio::awaitable<SftpResult<SftpAttributes>> attributes(Sent sent);
  asio::awaitable<SftpResult<std::string>> handle(Sent sent);
  asio::awaitable<SftpResult<std::string>> resolved(Sent sent);
  // A read's data, at most the `length` it asked for; none at the end of
  // the file.
  asio::awaitable<SftpResult<std::optional<std::string>>> data(Sent sent, std::uint32_t length);

  struct Impl;

 private:
  explicit SftpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Sends the request framed at `start` in `packet` (see Sent).
  asio::awaitable<SftpResult<Sent>> send_packet(std::string packet, std::size_t start = 0);
  // A sent request's answer as the server framed it.
  struct Answer;
  asio::awaitable<SftpResult<std::unique_ptr<Answer>>> answer_of(Sent sent);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qor
