#include <algorithm>

#include "qor/events/event_id.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/runtime/timeout.hpp"

namespace qor {

template struct json::Codec<InteractivePrompt>;
template struct json::Codec<PromptKind>;
template struct json::Codec<PromptRequest>;
template struct json::Codec<PendingPrompt>;
template struct json::Codec<std::vector<PendingPrompt>>;

namespace {

std::int64_t unix_ms(Clock::system_time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::shared_ptr<PromptRegistry> PromptRegistry::create(EventBus bus, std::shared_ptr<Clock> clock, bool unattended) {
  return std::shared_ptr<PromptRegistry>(new PromptRegistry(std::move(bus), std::move(clock), unattended));
}

asio::awaitable<tl::expected<PromptResponse, CoreError>> PromptRegistry::ask(std::optional<Uuid> session_id,
                                                                             std::optional<std::string> origin,
                                                                             PromptKind kind) {
  if (unattended_) co_return tl::unexpected(CoreError::cancelled());
  auto self = shared_from_this();  // the registry outlives the wait

  PromptRequest request{Uuid::v4(), session_id, std::move(origin), std::move(kind)};
  const Uuid id = request.id;
  auto [sender, receiver] = OneShot<PromptResponse>::channel();
  // The time limit counts from before the prompt is announced: whoever sees
  // the announcement and moves the clock on is already inside it.
  const Clock::time_point deadline = clock_->now() + kPromptTimeout;
  {
    // Published once the entry is in the map, so an answer that comes as soon
    // as the event is seen finds it; and under the same hold, so a lock that
    // drops every prompt cannot announce this one's end before its start.
    // Publishing never waits, so holding the lock here is cheap.
    std::lock_guard lock(mutex_);
    pending_.emplace(id, Entry{request, unix_ms(clock_->system_now()), next_sequence_++, std::move(sender)});
    bus_.publish(Event(EventKind::Prompt, std::move(request)));
  }

  auto outcome = co_await with_deadline(*clock_, deadline, receiver.recv());

  bool still_pending = false;
  {
    std::lock_guard lock(mutex_);
    still_pending = pending_.erase(id) > 0;
  }
  if (still_pending) bus_.publish(Event(EventKind::PromptCancelled, EventId{id}));

  if (outcome && *outcome) co_return std::move(**outcome);
  // An answer handed over just as the deadline came is still an answer.
  if (!outcome && !still_pending) {
    if (auto late = receiver.try_recv()) co_return std::move(*late);
  }
  co_return tl::unexpected(CoreError::cancelled());
}

tl::expected<void, CoreError> PromptRegistry::respond(const Uuid& id, PromptResponse response) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      entry.emplace(std::move(it->second));
      pending_.erase(it);
    }
  }
  if (!entry) return tl::unexpected(CoreError::not_found("that prompt has already been answered or expired"));
  // The asker may be gone (abandoned); its answer is then dropped quietly.
  (void)entry->answer.send(std::move(response));
  bus_.publish(Event(EventKind::PromptAnswered, EventId{id}));
  return {};
}

std::vector<PendingPrompt> PromptRegistry::list() const {
  std::vector<std::pair<std::uint64_t, PendingPrompt>> copies;
  {
    std::lock_guard lock(mutex_);
    copies.reserve(pending_.size());
    for (const auto& [id, entry] : pending_)
      copies.emplace_back(entry.sequence, PendingPrompt{entry.request, entry.raised_at});
  }
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    if (a.second.raised_at != b.second.raised_at) return a.second.raised_at < b.second.raised_at;
    return a.first < b.first;
  });
  std::vector<PendingPrompt> prompts;
  prompts.reserve(copies.size());
  for (auto& [sequence, prompt] : copies) prompts.push_back(std::move(prompt));
  return prompts;
}

void PromptRegistry::cancel_all() {
  std::unordered_map<Uuid, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
  }
  std::vector<Uuid> ids;
  ids.reserve(dropped.size());
  for (const auto& [id, entry] : dropped) ids.push_back(id);
  dropped.clear();  // closes every answer channel: each asker fails with Cancelled
  for (const Uuid& id : ids) bus_.publish(Event(EventKind::PromptCancelled, EventId{id}));
}

}  // namespace qor
