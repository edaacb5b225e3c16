#pragma once

// The payload of the events that name one thing by its id.

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// {"id": ...}: promptCancelled, promptAnswered, sessionRemoved, sftpRemoved,
// transferRemoved, activeForwardRemoved.
struct EventId {
  Uuid id;
  friend bool operator==(const EventId&, const EventId&) = default;
  static constexpr auto json_fields() { return json::record("EventId", json::field("id", &EventId::id)); }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::EventId>;
