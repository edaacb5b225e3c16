#pragma once

// Reading and writing one open remote file with many requests in flight.
// A request per block waits a whole round trip, so a copy that sends one at
// a time runs at block size per round trip; these keep `depth` blocks out at
// once (read-ahead, write-behind), each block within the server's limits.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/runtime/oneshot.hpp"
#include "qor/sftp/sftp_client.hpp"

namespace qor {

// The largest block the server takes for reads and writes: its announced
// limits, else 32 KiB (what every server must accept), at most 255 KiB.
std::uint32_t sftp_read_block(const SftpClient& client);
std::uint32_t sftp_write_block(const SftpClient& client);

// One open handle of the file on one client.
struct SftpLane {
  std::shared_ptr<SftpClient> client;
  std::string handle;
};

class SftpReadAhead {
 public:
  // Reads from `offset` on. `size_hint` (the size the file had when
  // looked at) bounds how far ahead requests go; past it, one request at a
  // time runs until the server reports the end.
  SftpReadAhead(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset,
                std::uint64_t size_hint, std::size_t depth);
  // The same over several channels to one server, the blocks dealt out in
  // turn: each channel's receive window bounds what can be in flight on
  // it, so a far server fills a long pipe only over several.
  SftpReadAhead(std::vector<SftpLane> lanes, std::uint64_t offset, std::uint64_t size_hint, std::size_t depth);
  SftpReadAhead(const SftpReadAhead&) = delete;
  SftpReadAhead& operator=(const SftpReadAhead&) = delete;
  ~SftpReadAhead();

  // Sends the first requests, which next() would otherwise send.
  asio::awaitable<void> start();
  // The next bytes in file order; empty at the end of the file.
  asio::awaitable<SftpResult<std::string>> next();
  // Waits for the requests still out and drops their data.
  asio::awaitable<void> drain();

 private:
  // A read sent on lane `lane`, or why it could not be.
  struct Pending {
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t lane;
    SftpResult<SftpClient::Sent> sent;
  };
  asio::awaitable<void> fill();
  asio::awaitable<void> issue(std::uint64_t offset, std::uint32_t length);
  asio::awaitable<SftpResult<std::optional<std::string>>> answer(Pending pending);

  std::vector<SftpLane> lanes_;
  std::size_t next_lane_ = 0;
  std::uint64_t next_offset_;
  std::uint64_t size_hint_;
  std::size_t depth_;
  std::uint32_t block_;
  bool ended_ = false;
  std::deque<Pending> pending_;
};

class SftpWriteBehind {
 public:
  SftpWriteBehind(asio::any_io_executor executor, std::shared_ptr<SftpClient> client, std::string handle,
                  std::uint64_t offset, std::size_t depth);
  // The same over several channels, the blocks dealt out in turn. Blocks
  // of different channels may land out of order: after a failure the file
  // may hold gaps below its end.
  SftpWriteBehind(asio::any_io_executor executor, std::vector<SftpLane> lanes, std::uint64_t offset,
                  std::size_t depth);
  SftpWriteBehind(const SftpWriteBehind&) = delete;
  SftpWriteBehind& operator=(const SftpWriteBehind&) = delete;

  // Queues `data` at the next offset, in blocks the server takes; waits
  // only while `depth` writes are out. A failure of any earlier write is
  // reported by a later call.
  asio::awaitable<SftpResult<void>> write(std::string data);
  // The largest block write_block takes, and the bytes it needs free in
  // front of one (on every channel).
  std::uint32_t block() const noexcept { return block_; }
  std::size_t room() const noexcept { return room_; }
  // The same for the `length` bytes at `at` in `buffer` (at most block(),
  // with room() bytes before them): the request is framed in front of the
  // data, which is not copied.
  asio::awaitable<SftpResult<void>> write_block(std::string buffer, std::size_t at, std::size_t length);
  // Waits for every write; the first failure, if any.
  asio::awaitable<SftpResult<void>> drain();
  // Closes the file's handles: each close goes out right behind the last
  // writes, and the writes' and the closes' answers are awaited together,
  // so a small file costs one round trip rather than two. The first
  // failure, the writes' before the closes'.
  asio::awaitable<SftpResult<void>> close();

 private:
  using Outcome = OneShot<SftpResult<void>>;
  struct Pending {
    OneShot<bool>::Receiver went;
    Outcome::Receiver outcome;
  };
  asio::awaitable<void> settle_front();

  asio::any_io_executor executor_;
  std::vector<SftpLane> lanes_;
  std::size_t next_lane_ = 0;
  std::uint64_t next_offset_;
  std::size_t depth_;
  std::uint32_t block_;
  std::size_t room_ = 0;
  std::optional<SftpError> failure_;
  std::deque<Pending> pending_;
};

}  // namespace qor
