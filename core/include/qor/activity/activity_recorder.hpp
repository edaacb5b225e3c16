#pragma once

// Recording the activity history: straight into the store while it is open,
// into a bounded buffer while the vault is locked, which the next unlock
// writes. Each entry written is announced with "activityAdded".

#include <memory>
#include <mutex>
#include <vector>

#include "qor/activity/activity_input.hpp"
#include "qor/events/event_bus.hpp"

namespace qor {

class Store;

class ActivityRecorder {
 public:
  explicit ActivityRecorder(EventBus events) : events_(std::move(events)) {}

  // Writes the entry now and announces it; failures are logged and dropped.
  void write(Store& store, const ActivityInput& input) const;
  // Writes the entry into `store`, or keeps it while there is none (the
  // first kActivityBufferLimit entries: they tell what happened first).
  void record(const std::shared_ptr<Store>& store, ActivityInput input);
  // The entries kept while locked, handed over once.
  std::vector<ActivityInput> take_buffered();

 private:
  EventBus events_;
  std::mutex mutex_;
  std::vector<ActivityInput> buffer_;
};

}  // namespace qor
