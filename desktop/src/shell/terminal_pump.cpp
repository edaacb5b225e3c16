#include "shell/terminal_pump.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <variant>
#include <utility>

#include "platform/byte_channel.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/run_at.hpp"

namespace qor::desktop {
namespace {

void append(std::vector<std::uint8_t>& message, std::span<const std::uint8_t> bytes) {
  message.insert(message.end(), bytes.begin(), bytes.end());
}

enum class Sent : std::uint8_t { Yes, ChannelGone, Cancelled };

// Sends whole messages in order. A channel that is full makes the pump wait
// until the page has taken enough; meanwhile output queues in the receiver
// and is merged into the next message.
class ChannelSender {
 public:
  ChannelSender(std::shared_ptr<ByteChannel> channel, CancellationToken cancel)
      : channel_(std::move(channel)), cancel_(std::move(cancel)), writable_(std::make_shared<Notify>()) {}
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { channel_->on_writable({}); }

  asio::awaitable<Sent> send(std::span<const std::uint8_t> message) {
    for (;;) {
      if (cancel_.is_cancelled()) co_return Sent::Cancelled;
      // Registered before the attempt, so room that frees up between a
      // refused send and the wait still wakes the wait.
      channel_->on_writable([writable = writable_] { writable->notify_one(); });
      switch (channel_->send_bytes(message)) {
        case ByteChannel::Send::Sent: co_return Sent::Yes;
        case ByteChannel::Send::Closed: co_return Sent::ChannelGone;
        case ByteChannel::Send::Full: break;
      }
      auto woken = co_await with_cancellation(cancel_, writable_->notified(asio::use_awaitable));
      if (!woken) co_return Sent::Cancelled;
    }
  }

 private:
  std::shared_ptr<ByteChannel> channel_;
  CancellationToken cancel_;
  std::shared_ptr<Notify> writable_;
};

PumpEnd end_of(Sent sent) { return sent == Sent::Cancelled ? PumpEnd::Cancelled : PumpEnd::ChannelGone; }

// A data message: the first chunk, then whatever is already waiting, whole
// chunks only, until the message has reached the limit. Sets `lagged` when
// collecting stopped because the receiver fell behind.
std::vector<std::uint8_t> collect_data(const OutputChunk& first, Broadcast<OutputChunk>::Receiver& receiver,
                                       bool& lagged) {
  const auto bytes = first.bytes();
  std::vector<std::uint8_t> message;
  message.reserve(1 + std::max(kDataMessageRoom, bytes.size()));
  message.push_back(kDataMessage);
  append(message, bytes);
  lagged = false;
  while (message.size() < kMergedMessageLimit) {
    auto next = receiver.try_recv();
    if (!next) {
      lagged = next.error().kind == BroadcastError::Kind::lagged;
      break;
    }
    append(message, next->bytes());
  }
  return message;
}

}  // namespace

std::vector<std::uint8_t> reset_message(std::string_view replay) {
  std::vector<std::uint8_t> message;
  message.reserve(1 + replay.size());
  message.push_back(kResetMessage);
  message.insert(message.end(), replay.begin(), replay.end());
  return message;
}

namespace {

// The session's home when the pump should move there: it has one, and it
// is not where the pump runs.
asio::any_io_executor home_elsewhere(const OutputFeed& feed, const asio::any_io_executor& here) {
  if (!feed.home) return {};
  auto home = feed.home();
  if (!home) return {};
  if (&asio::query(home, asio::execution::context) == &asio::query(here, asio::execution::context)) return {};
  return home;
}

// How the pump left off: it ended, or it should go on at the session's home.
using PumpOutcome = std::variant<PumpEnd, asio::any_io_executor>;

// Data messages until the pump ends or should move.
asio::awaitable<PumpOutcome> pump_output(OutputFeed& feed, ChannelSender& sender, Resubscribe& resubscribe,
                                                    const CancellationToken& cancel) {
  const asio::any_io_executor here = co_await asio::this_coro::executor;
  for (;;) {
    // Waiting is only needed when nothing is queued; the common case under
    // load takes the next chunk without a wait.
    auto next = feed.receiver.try_recv();
    bool waited = false;
    if (!next && next.error().kind == BroadcastError::Kind::empty) {
      auto received = co_await with_cancellation(cancel, feed.receiver.recv(asio::use_awaitable));
      if (!received) co_return PumpEnd::Cancelled;
      next = std::move(*received);
      waited = true;
    }

    bool lagged = false;
    if (next) {
      const auto message = collect_data(*next, feed.receiver, lagged);
      const Sent sent = co_await sender.send(message);
      if (sent != Sent::Yes) co_return end_of(sent);
      // Looked at only after a wait: a session that (re)connected elsewhere
      // wakes the pump from there.
      if (waited) {
        if (auto home = home_elsewhere(feed, here)) co_return home;
      }
      if (!lagged) continue;
    } else if (next.error().kind == BroadcastError::Kind::closed) {
      co_return PumpEnd::SessionEnded;
    }

    // Chunks were lost: the page redraws from the buffered output rather
    // than showing a gap.
    auto fresh = resubscribe();
    if (!fresh) co_return PumpEnd::ResubscribeFailed;
    feed = std::move(*fresh);
    const Sent sent = co_await sender.send(reset_message(feed.replay));
    if (sent != Sent::Yes) co_return end_of(sent);
    feed.replay = {};
  }
}

}  // namespace

asio::awaitable<PumpEnd> run_output_pump(OutputFeed feed, std::shared_ptr<ByteChannel> channel, Resubscribe resubscribe,
                                         CancellationToken cancel) {
  ChannelSender sender(std::move(channel), cancel);
  Sent sent = co_await sender.send(reset_message(feed.replay));
  if (sent != Sent::Yes) co_return end_of(sent);
  feed.replay = {};

  // Each move to a new home costs one hand-over back here when the pump
  // there ends; a move happens only when the session connects elsewhere.
  PumpOutcome outcome = co_await pump_output(feed, sender, resubscribe, cancel);
  while (const auto* home = std::get_if<asio::any_io_executor>(&outcome)) {
    auto there = pump_output(feed, sender, resubscribe, cancel);
    outcome = co_await run_at(asio::make_strand(*home), std::move(there));
  }
  co_return std::get<PumpEnd>(outcome);
}

}  // namespace qor::desktop
