// The activity history as the engine offers it: the recorder writes or
// keeps each entry, the store lists and clears them.

#include <chrono>

#include "core_state.hpp"
#include "qor/activity/activity.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/events/events.hpp"

namespace qor {

void Core::log_activity(ActivityInput input) const {
  state_->activity.record(engine_detail::current_store(*state_), std::move(input));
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
