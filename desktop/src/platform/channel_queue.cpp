#include "platform/channel_queue.hpp"

#include <algorithm>

namespace qor::desktop {

ChannelQueue::Push ChannelQueue::push(Kind kind, std::string payload) {
  if (closed_) return Push::Closed;
  if (pending_bytes_ > 0 && payload.size() > limits_.max_bytes - std::min(pending_bytes_, limits_.max_bytes)) {
    refused_ = true;
    return Push::Full;
  }
  pending_bytes_ += payload.size();
  waiting_.push_back(Message{next_sequence_++, kind, std::move(payload)});
  return Push::Queued;
}

std::optional<ChannelQueue::Message> ChannelQueue::next() {
  if (waiting_.empty() || in_flight_ >= limits_.max_in_flight) return std::nullopt;
  Message message = std::move(waiting_.front());
  waiting_.pop_front();
  ++in_flight_;
  return message;
}

bool ChannelQueue::delivered(std::size_t payload_size) {
  if (in_flight_ > 0) --in_flight_;
  pending_bytes_ -= std::min(payload_size, pending_bytes_);
  if (refused_ && pending_bytes_ <= limits_.max_bytes / 2) {
    refused_ = false;
    return true;
  }
  return false;
}

}  // namespace qor::desktop
