#include "qor/activity/activity_recorder.hpp"

#include <utility>

#include "qor/activity/activity.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kActivityRecorderLog{"qor::engine"};

}  // namespace

void ActivityRecorder::write(Store& store, const ActivityInput& input) const {
  ActivityRow row = activity_row(input);
  if (!row.host_name && row.host_id) {
    // A host that cannot be read leaves the entry without a name.
    if (auto name = host_name(store, *row.host_id)) row.host_name = std::move(*name);
  }
  auto entry = insert_activity(store, row);
  if (!entry) {
    kActivityRecorderLog.warn("activity log: " + entry.error().message());
    return;
  }
  events_.publish(Event(EventKind::ActivityAdded, ActivityAdded{std::move(*entry)}));
}

void ActivityRecorder::record(const std::shared_ptr<Store>& store, ActivityInput input) {
  if (store) {
    write(*store, input);
    return;
  }
  std::lock_guard lock(mutex_);
  if (buffer_.size() < kActivityBufferLimit) buffer_.push_back(std::move(input));
}

std::vector<ActivityInput> ActivityRecorder::take_buffered() {
  std::vector<ActivityInput> buffered;
  std::lock_guard lock(mutex_);
  buffered.swap(buffer_);
  return buffered;
}

}  // namespace qor
