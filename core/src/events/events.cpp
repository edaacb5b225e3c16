#include "qor/events/events.hpp"

#include "qor/events/event_id.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<EventKind>;
template struct json::Codec<EventId>;

std::string_view event_name(EventKind kind) noexcept {
  constexpr auto names = json_enum_names(EventKind{});
  const auto index = static_cast<std::size_t>(kind);
  return index < names.size() ? names[index] : std::string_view();
}

void Event::write(json::Writer& out) const {
  out.begin_object();
  out.key("event");
  out.string(name());
  if (data_) {
    out.key("data");
    data_->write(out);
  }
  out.end_object();
}

std::string event_json(const Event& event) {
  std::string text;
  json::Writer out(text);
  event.write(out);
  return text;
}

}  // namespace qor
