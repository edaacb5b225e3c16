#pragma once

// Carries one terminal session's output to one page over a byte channel.
// Every message starts with its kind: 1 replaces the page's screen with the
// session's buffered output, 0 appends new output. Chunks that queue up
// while the page is busy are merged, so a flood of output costs few
// messages while a lone keystroke's echo goes out at once.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/runtime/broadcast.hpp"
#include "qor/runtime/cancellation.hpp"
#include "qor/session/session_bytes.hpp"
#include "qor/session/session_subscription.hpp"

namespace qor::desktop {

class ByteChannel;

inline constexpr std::uint8_t kResetMessage = 1;
inline constexpr std::uint8_t kDataMessage = 0;
// Merging stops once a data message has reached this size, kind byte
// included; the chunk that crossed it is kept whole.
inline constexpr std::size_t kMergedMessageLimit = 262144;
// Room reserved after the kind byte of a data message, so that typical
// bursts need no regrowth.
inline constexpr std::size_t kDataMessageRoom = 8192;

// The session's output as one receiver sees it: what was buffered when it
// subscribed, then every chunk after that. The pump goes to the session's
// home (its connection's owner loop) once it has waited for output, so that
// a keystroke's echo reaches the channel on the thread that read it from the
// connection.
using OutputFeed = SessionSubscription;

// Subscribes the session again after the receiver fell behind; fails when
// the vault is locked or the session is gone.
using Resubscribe = std::function<tl::expected<OutputFeed, CoreError>()>;

enum class PumpEnd : std::uint8_t {
  // The page or its window is gone.
  ChannelGone,
  // The session's output ended: the session was removed.
  SessionEnded,
  // Falling behind needed a new subscription and none could be had.
  ResubscribeFailed,
  Cancelled,
};

// Kind byte 1 and the replay.
std::vector<std::uint8_t> reset_message(std::string_view replay);

// Sends the reset, then data messages until the pump ends. Starts on the
// runtime and follows the session's home; cancelling `cancel` ends it at its
// next wait or message.
asio::awaitable<PumpEnd> run_output_pump(OutputFeed feed, std::shared_ptr<ByteChannel> channel, Resubscribe resubscribe,
                                         CancellationToken cancel);

}  // namespace qor::desktop
