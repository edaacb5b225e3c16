#pragma once

// The events the engine tells the interface about. An event has a kind and,
// for most kinds, one payload; its JSON form is {"event": name} or
// {"event": name, "data": payload}, written compactly. The payload is kept
// type-erased, so a subsystem publishes its own records without this header
// knowing them: `Event(EventKind::SessionChanged, SessionChanged{info})`,
// where the payload type has a JSON writer (a declared record whose codec is
// instantiated in its .cpp). Each payload is declared with its subsystem's
// records, so that a new record elsewhere recompiles only its own users.
// Events are immutable and cheap to copy: every subscriber of the bus gets
// its own copy of the handle.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qor/json/codec.hpp"

namespace qor {

enum class EventKind : std::uint8_t {
#define QOR_EVENT(name, text) name,
#include "qor/events/events.def"
#undef QOR_EVENT
};

constexpr auto json_enum_names(EventKind) {
  return std::array<std::string_view, 0
#define QOR_EVENT(name, text) +1
#include "qor/events/events.def"
#undef QOR_EVENT
                    >{
#define QOR_EVENT(name, text) std::string_view(text),
#include "qor/events/events.def"
#undef QOR_EVENT
  };
}

std::string_view event_name(EventKind kind) noexcept;

class Event {
 public:
  // An event without payload: written without a "data" key.
  explicit Event(EventKind kind) noexcept : kind_(kind) {}

  // An event carrying `data`, written as the event's "data".
  template <class T>
  Event(EventKind kind, T data) : kind_(kind), data_(std::make_shared<const Holder<T>>(std::move(data))) {}

  EventKind kind() const noexcept { return kind_; }
  std::string_view name() const noexcept { return event_name(kind_); }
  bool has_data() const noexcept { return data_ != nullptr; }

  // The payload when it is a T; null otherwise. For subscribers inside the
  // engine that act on an event's content.
  template <class T>
  const T* data() const noexcept {
    if (!data_ || data_->type() != typeid(T)) return nullptr;
    return &static_cast<const Holder<T>&>(*data_).value;
  }

  void write(json::Writer& out) const;

 private:
  struct Payload {
    virtual ~Payload() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual void write(json::Writer& out) const = 0;
  };
  template <class T>
  struct Holder final : Payload {
    explicit Holder(T v) : value(std::move(v)) {}
    const std::type_info& type() const noexcept override { return typeid(T); }
    void write(json::Writer& out) const override { json::write(out, value); }
    T value;
  };

  EventKind kind_;
  std::shared_ptr<const Payload> data_;
};

// The event as the interface receives it, compact.
std::string event_json(const Event& event);

}  // namespace qor

extern template struct qor::json::Codec<qor::EventKind>;
