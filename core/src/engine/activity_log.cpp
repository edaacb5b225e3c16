// Recording the activity history: straight into the store while it is open,
// into a bounded buffer while the vault is locked.

#include <chrono>

#include "core_state.hpp"
#include "qor/activity/activity.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/log/log.hpp"

namespace qor {
namespace {

constexpr Logger kActivityEngineLog{"qor::engine"};

}  // namespace

namespace engine_detail {

void write_activity(const Core& core, const std::shared_ptr<Store>& store, const ActivityInput& input) {
  ActivityRow row = activity_row(input);
  if (!row.host_name && row.host_id) {
    // A host that cannot be read leaves the entry without a name.
    if (auto name = host_name(*store, *row.host_id)) row.host_name = std::move(*name);
  }
  auto entry = insert_activity(*store, row);
  if (!entry) {
    kActivityEngineLog.warn("activity log: " + entry.error().message());
    return;
  }
  core.events().publish(Event(EventKind::ActivityAdded, ActivityAdded{std::move(*entry)}));
}

}  // namespace engine_detail

void Core::log_activity(ActivityInput input) const {
  if (auto store = engine_detail::current_store(*state_)) {
    engine_detail::write_activity(*this, store, input);
    return;
  }
  std::lock_guard lock(state_->buffer_mutex);
  // The first entries are kept: they tell what happened first.
  if (state_->activity_buffer.size() < kActivityBufferLimit) state_->activity_buffer.push_back(std::move(input));
}

void Core::record_activity(ActivityKind kind, std::optional<Uuid> host_id, std::optional<std::string> account,
                           std::string summary) const {
  ActivityInput input(kind, std::move(summary));
  input.at = engine_detail::unix_ms(state_->clock->system_now());
  input.host_id = host_id;
  input.account = std::move(account);
  log_activity(std::move(input));
}

Core::Result<ActivityPage> Core::list_activity(const ActivityQuery& query) const {
  auto store = this->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  return query_activity(**store, query);
}

Core::Status Core::clear_activity() const {
  auto store = this->store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto cleared = qor::clear_activity(**store); !cleared) return tl::unexpected(std::move(cleared.error()));
  events().publish(Event(EventKind::ActivityCleared));
  return {};
}

}  // namespace qor
