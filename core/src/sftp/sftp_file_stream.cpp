#include "qor/sftp/sftp_file_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qor {
namespace {

constexpr std::uint64_t kLargestBlock = 255 * 1024;
constexpr std::uint64_t kSafeBlock = 32 * 1024;

std::uint32_t block_within(const std::optional<std::uint64_t>& limit) {
  if (!limit || *limit == 0) return kSafeBlock;
  return static_cast<std::uint32_t>(std::min(*limit, kLargestBlock));
}

// A free function, not a lambda: the spawned frame must own its arguments.
// `went` is told once the request is on the channel (or could not be).
asio::awaitable<void> write_one(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset,
                                std::string buffer, std::size_t at, std::size_t length, OneShot<bool>::Sender went,
                                OneShot<SftpResult<void>>::Sender out) {
  auto sent = co_await client->send_write_in_place(std::move(handle), offset, std::move(buffer), at, length);
  went.send(static_cast<bool>(sent));
  if (!sent) {
    out.send(tl::unexpected(std::move(sent.error())));
    co_return;
  }
  auto result = co_await client->status(std::move(*sent));
  out.send(std::move(result));
}

}  // namespace

std::uint32_t sftp_read_block(const SftpClient& client) {
  return block_within(client.capabilities().limits.max_read_length);
}

std::uint32_t sftp_write_block(const SftpClient& client) {
  return block_within(client.capabilities().limits.max_write_length);
}

SftpReadAhead::SftpReadAhead(std::shared_ptr<SftpClient> client, std::string handle, std::uint64_t offset,
                             std::uint64_t size_hint, std::size_t depth)
    : SftpReadAhead({SftpLane{std::move(client), std::move(handle)}}, offset, size_hint, depth) {}

SftpReadAhead::SftpReadAhead(std::vector<SftpLane> lanes, std::uint64_t offset, std::uint64_t size_hint,
                             std::size_t depth)
    : lanes_(std::move(lanes)),
      next_offset_(offset),
      size_hint_(size_hint),
      depth_(std::max<std::size_t>(depth, 1)),
      block_(sftp_read_block(*lanes_.front().client)) {
  for (const auto& lane : lanes_) block_ = std::min(block_, sftp_read_block(*lane.client));
}

// Requests still out are answered on their own, and their data dropped.
SftpReadAhead::~SftpReadAhead() = default;

// Each read goes on its channel from here, in file order, and its answer
// wakes the reader itself: no task of its own in between.
asio::awaitable<void> SftpReadAhead::issue(std::uint64_t offset, std::uint32_t length) {
  const std::size_t lane = next_lane_++ % lanes_.size();
  auto sent = co_await lanes_[lane].client->send_read(lanes_[lane].handle, offset, length);
  pending_.push_back(Pending{offset, length, lane, std::move(sent)});
}

asio::awaitable<SftpResult<std::optional<std::string>>> SftpReadAhead::answer(Pending pending) {
  if (!pending.sent) co_return tl::unexpected(std::move(pending.sent.error()));
  co_return co_await lanes_[pending.lane].client->data(std::move(*pending.sent), pending.length);
}

asio::awaitable<void> SftpReadAhead::start() { co_await fill(); }

asio::awaitable<void> SftpReadAhead::fill() {
  if (ended_) co_return;
  while (pending_.size() < depth_ && next_offset_ < size_hint_) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_, size_hint_ - next_offset_));
    const std::uint64_t offset = next_offset_;
    next_offset_ += length;
    co_await issue(offset, length);
  }
  // Past the size seen at the start, one request at a time finds the end
  // (or what the file grew by). The first goes out with the last block of
  // the size seen, so a small file's data and its end come back in one
  // round trip.
  const bool probing = !pending_.empty() && pending_.back().offset >= size_hint_;
  if (next_offset_ >= size_hint_ && !probing && pending_.size() < depth_) {
    const std::uint64_t offset = next_offset_;
    next_offset_ += block_;
    co_await issue(offset, block_);
  }
}

asio::awaitable<SftpResult<std::string>> SftpReadAhead::next() {
  co_await fill();
  if (ended_ || pending_.empty()) co_return std::string();
  Pending front = std::move(pending_.front());
  pending_.pop_front();
  const std::uint64_t offset = front.offset;
  const std::uint32_t length = front.length;
  auto result = co_await answer(std::move(front));
  if (!result) {
    ended_ = true;
    co_return tl::unexpected(std::move(result.error()));
  }
  if (!*result) {
    ended_ = true;
    co_return std::string();
  }
  std::string data = std::move(**result);
  if (data.size() < length) {
    // A short block: what was asked after it starts at the wrong place.
    // Drop those and continue right after the bytes that came.
    co_await drain();
    ended_ = false;
    next_offset_ = offset + data.size();
    if (data.empty()) {
      ended_ = true;
      co_return std::string();
    }
  }
  // The next requests go out before this block is handed on, so they are
  // answered while it is written.
  co_await fill();
  co_return data;
}

asio::awaitable<void> SftpReadAhead::drain() {
  while (!pending_.empty()) {
    Pending front = std::move(pending_.front());
    pending_.pop_front();
    (void)co_await answer(std::move(front));
  }
}

SftpWriteBehind::SftpWriteBehind(asio::any_io_executor executor, std::shared_ptr<SftpClient> client, std::string handle,
                                 std::uint64_t offset, std::size_t depth)
    : SftpWriteBehind(std::move(executor), {SftpLane{std::move(client), std::move(handle)}}, offset, depth) {}

SftpWriteBehind::SftpWriteBehind(asio::any_io_executor executor, std::vector<SftpLane> lanes, std::uint64_t offset,
                                 std::size_t depth)
    : executor_(std::move(executor)),
      lanes_(std::move(lanes)),
      next_offset_(offset),
      depth_(std::max<std::size_t>(depth, 1)),
      block_(sftp_write_block(*lanes_.front().client)) {
  for (const auto& lane : lanes_) {
    block_ = std::min(block_, sftp_write_block(*lane.client));
    room_ = std::max(room_, SftpClient::write_room(lane.handle));
  }
}

asio::awaitable<void> SftpWriteBehind::settle_front() {
  auto receiver = std::move(pending_.front().outcome);
  pending_.pop_front();
  auto outcome = co_await receiver.recv();
  if (failure_) co_return;
  if (!outcome) {
    failure_ = SftpError::io("the write was dropped");
  } else if (!*outcome) {
    failure_ = std::move(outcome->error());
  }
}

asio::awaitable<SftpResult<void>> SftpWriteBehind::write(std::string data) {
  for (std::size_t at = 0; at < data.size(); at += block_) {
    const std::size_t length = std::min<std::size_t>(block_, data.size() - at);
    std::string buffer(room_ + length, '\0');
    std::memcpy(buffer.data() + room_, data.data() + at, length);
    auto queued = co_await write_block(std::move(buffer), room_, length);
    if (!queued) co_return queued;
  }
  if (failure_) co_return tl::unexpected(*failure_);
  co_return SftpResult<void>();
}

asio::awaitable<SftpResult<void>> SftpWriteBehind::write_block(std::string buffer, std::size_t at, std::size_t length) {
  if (failure_) co_return tl::unexpected(*failure_);
  while (pending_.size() >= depth_) co_await settle_front();
  if (failure_) co_return tl::unexpected(*failure_);
  if (length == 0) co_return SftpResult<void>();
  auto [sender, receiver] = Outcome::channel();
  auto [went_sender, went] = OneShot<bool>::channel();
  pending_.push_back(Pending{std::move(went), std::move(receiver)});
  const SftpLane& lane = lanes_[next_lane_++ % lanes_.size()];
  asio::co_spawn(executor_,
                 write_one(lane.client, lane.handle, next_offset_, std::move(buffer), at, length,
                           std::move(went_sender), std::move(sender)),
                 asio::detached);
  next_offset_ += length;
  co_return SftpResult<void>();
}

asio::awaitable<SftpResult<void>> SftpWriteBehind::drain() {
  while (!pending_.empty()) co_await settle_front();
  if (failure_) co_return tl::unexpected(*failure_);
  co_return SftpResult<void>();
}

asio::awaitable<SftpResult<void>> SftpWriteBehind::close() {
  // Every write is on its channel before that channel's close follows it.
  for (auto& write : pending_) (void)co_await write.went.recv();
  std::vector<SftpResult<SftpClient::Sent>> closes;
  closes.reserve(lanes_.size());
  for (const auto& lane : lanes_) closes.push_back(co_await lane.client->send_close(lane.handle));
  auto drained = co_await drain();
  std::optional<SftpError> closing;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    if (!closes[i]) {
      if (!closing) closing = std::move(closes[i].error());
      continue;
    }
    auto closed = co_await lanes_[i].client->status(std::move(*closes[i]));
    if (!closed && !closing) closing = std::move(closed.error());
  }
  if (!drained) co_return drained;
  if (closing) co_return tl::unexpected(std::move(*closing));
  co_return SftpResult<void>();
}

}  // namespace qor
