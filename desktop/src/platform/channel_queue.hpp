#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qor::desktop {

// The messages of one channel on their way to the page, numbered in the
// order they were sent. A message counts against the channel's budget from
// the moment it is pushed until the page has taken it, so a page that does
// not keep up cannot make the program's memory grow: once the budget is
// spent, pushes are refused until delivery frees half of it. Not
// thread-safe: the channel that owns it serialises access.
class ChannelQueue {
 public:
  struct Limits {
    std::size_t max_bytes = std::size_t{16} << 20;
    // Messages handed to the page whose delivery is not yet confirmed.
    std::size_t max_in_flight = 32;
  };
  enum class Kind : std::uint8_t { Bytes, Json };
  enum class Push : std::uint8_t { Queued, Full, Closed };
  struct Message {
    std::uint64_t sequence = 0;
    Kind kind = Kind::Bytes;
    std::string payload;  // the bytes, or the JSON text
  };

  ChannelQueue() = default;
  explicit ChannelQueue(Limits limits) : limits_(limits) {}

  // A message that does not fit is refused whole, never split or dropped
  // later; an empty queue takes a message of any size, so that no message
  // is impossible to send.
  Push push(Kind kind, std::string payload);

  // The next message to hand to the page, unless max_in_flight are already
  // out or none is waiting.
  std::optional<Message> next();

  // The page has taken a message that next() handed out. True exactly once
  // after a refused push, when the budget has room again.
  bool delivered(std::size_t payload_size);

  // Refuses every later push; messages already queued are still handed out.
  void close() noexcept { closed_ = true; }
  bool closed() const noexcept { return closed_; }

  const Limits& limits() const noexcept { return limits_; }
  std::uint64_t next_sequence() const noexcept { return next_sequence_; }
  std::size_t pending_bytes() const noexcept { return pending_bytes_; }
  std::size_t in_flight() const noexcept { return in_flight_; }
  bool has_waiting() const noexcept { return !waiting_.empty(); }
  bool idle() const noexcept { return waiting_.empty() && in_flight_ == 0; }

 private:
  Limits limits_{};
  std::deque<Message> waiting_;
  std::uint64_t next_sequence_ = 0;
  std::size_t pending_bytes_ = 0;
  std::size_t in_flight_ = 0;
  bool refused_ = false;
  bool closed_ = false;
};

}  // namespace qor::desktop
