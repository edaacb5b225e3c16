#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qor/events/event_bus.hpp"

namespace qor::desktop {

// The webview event every engine event is emitted under.
inline constexpr std::string_view kCoreEventName = "core://event";

// The shell's own event, sent in the place of events a window fell too far
// behind to get: {"event":"eventsMissed","data":{"missed":N}}.
inline constexpr std::string_view kEventsMissedName = "eventsMissed";
std::string missed_event_json(std::uint64_t missed);

struct Notification {
  std::string title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

// The desktop notification an engine event asks for, read from the event's
// JSON form: a metricsAlert whose `notify` is true, and every syncNotice.
std::optional<Notification> notification_for(EventKind kind, std::string_view event_json);

// Where the forwarder hands its output: the program's windows and the
// desktop's notification service.
class EventOutlet {
 public:
  virtual ~EventOutlet() = default;
  // Shows a notification; a failure is the outlet's to log.
  virtual void notify(Notification notification) = 0;
  // Emits the event's JSON form to every window as kCoreEventName.
  virtual void emit(std::string event_json) = 0;
};

// Runs until the bus closes: each event's notification first, then the
// event itself, one event at a time in the bus's order. A receiver that fell
// behind logs how many events it lost, emits the eventsMissed event and
// goes on with the oldest still held.
asio::awaitable<void> core_event_forwarder(EventBus::Receiver receiver, std::shared_ptr<EventOutlet> outlet);

}  // namespace qor::desktop
