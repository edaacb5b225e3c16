#include "shell/event_forwarder.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "qor/json/value.hpp"
#include "qor/log/log.hpp"

namespace qor::desktop {
namespace {

constexpr Logger kEventForwarderLog{"qor::desktop"};

std::string_view string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string_view();
}

std::optional<Notification> metrics_alert_notification(const json::Value& alert) {
  const json::Value* notify = alert.find("notify");
  if (notify == nullptr || !notify->is_bool() || !notify->as_bool()) return std::nullopt;
  const std::string_view level = string_member(alert, "level");
  const std::string host(string_member(alert, "hostName"));
  std::string title;
  if (level == "ok") {
    title = host + " recovered";
  } else if (level == "warning" || level == "critical") {
    title = host + (string_member(alert, "metric") == "status" ? " is down" : " needs attention");
  } else {
    return std::nullopt;
  }
  return Notification{std::move(title), std::string(string_member(alert, "message"))};
}

}  // namespace

std::string missed_event_json(std::uint64_t missed) {
  return R"({"event":")" + std::string(kEventsMissedName) + R"(","data":{"missed":)" + std::to_string(missed) + "}}";
}

std::optional<Notification> notification_for(EventKind kind, std::string_view event_json) {
  if (kind != EventKind::MetricsAlert && kind != EventKind::SyncNotice) return std::nullopt;
  auto parsed = json::parse_document(event_json);
  if (!parsed) return std::nullopt;
  const json::Value* data = parsed->find("data");
  if (data == nullptr || !data->is_object()) return std::nullopt;
  if (kind == EventKind::MetricsAlert) return metrics_alert_notification(*data);
  return Notification{"Sync: " + std::string(string_member(*data, "pairName")),
                      std::string(string_member(*data, "message"))};
}

asio::awaitable<void> core_event_forwarder(EventBus::Receiver receiver, std::shared_ptr<EventOutlet> outlet) {
  for (;;) {
    auto [error, next] = co_await receiver.recv(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return;
    if (!next) {
      if (next.error().kind == BroadcastError::Kind::closed) co_return;
      if (next.error().kind == BroadcastError::Kind::lagged) {
        kEventForwarderLog.warn("event forwarder lagged by " + std::to_string(next.error().missed));
        // The page cannot know what it missed: it is told, and re-reads
        // what it shows instead of going on with gaps.
        outlet->emit(missed_event_json(next.error().missed));
      }
      continue;
    }
    std::string text = event_json(*next);
    if (auto notification = notification_for(next->kind(), text)) outlet->notify(std::move(*notification));
    outlet->emit(std::move(text));
  }
}

}  // namespace qor::desktop
