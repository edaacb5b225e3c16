#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qor::desktop {

// A channel from the program to one page, created by the page and handed to
// a command as an argument. Messages arrive in the order they were sent.
// Safe to use from any thread; the page's side closes when the last handle
// is dropped, or when the page goes away.
class ByteChannel {
 public:
  enum class Send : std::uint8_t {
    Sent,
    // The page has not taken enough of what was sent before; the message
    // was not queued. Wait for the writable callback and send again.
    Full,
    // The page or its window is gone; nothing will be delivered any more.
    Closed,
  };

  virtual ~ByteChannel() = default;

  virtual Send send_bytes(std::span<const std::uint8_t> bytes) = 0;
  // A message that the page receives as a parsed JSON value.
  virtual Send send_json(std::string json) = 0;

  // Called once, on the main thread, when a channel that answered Full has
  // room again or has closed. Replaces an earlier callback.
  virtual void on_writable(std::function<void()> callback) = 0;

  virtual bool closed() const = 0;
};

}  // namespace qor::desktop
