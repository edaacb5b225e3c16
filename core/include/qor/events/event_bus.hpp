#pragma once

// The engine's one event bus: a broadcast channel holding the last 1,024
// events. Publishing never waits and never fails; with no subscriber the
// event is dropped. A subscriber that falls more than 1,024 events behind is
// told once how many it lost (BroadcastError::lagged) and goes on with the
// oldest event still held.

#include <cstddef>

#include "qor/events/events.hpp"
#include "qor/runtime/broadcast.hpp"

namespace qor {

inline constexpr std::size_t kEventBusCapacity = 1024;

class EventBus {
 public:
  using Receiver = Broadcast<Event>::Receiver;

  EventBus() : channel_(kEventBusCapacity) {}

  // Hands the event to every current subscriber. Publishers call it after
  // their change is in place, from any thread.
  void publish(Event event) const { channel_.send(std::move(event)); }

  // A receiver whose first event is the next one published.
  Receiver subscribe() const { return channel_.subscribe(); }

  std::size_t subscriber_count() const { return channel_.receiver_count(); }

 private:
  Broadcast<Event> channel_;
};

}  // namespace qor
