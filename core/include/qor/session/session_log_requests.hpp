#pragma once

// The fields of the session-log methods: the settings, the per-node
// switches and turning one open session's log on or off. Each struct
// declares its keys in declaration order, which is also the order of the
// positional form. getSessionLogSettings has no fields.

#include <optional>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/record.hpp"
#include "qor/session/session_log_settings.hpp"

namespace qor::api {

struct SetSessionLogSettings {
  static constexpr Method kMethod = Method::SetSessionLogSettings;
  SessionLogSettings settings;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setSessionLogSettings",
                            json::field("settings", &SetSessionLogSettings::settings));
  }
};

struct GetSessionLogging {
  static constexpr Method kMethod = Method::GetSessionLogging;
  NodeRef node;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getSessionLogging", json::field("node", &GetSessionLogging::node));
  }
};

// No `enabled` (or null) removes the node's own switch: it inherits again.
struct SetSessionLogging {
  static constexpr Method kMethod = Method::SetSessionLogging;
  NodeRef node;
  std::optional<bool> enabled;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setSessionLogging", json::field("node", &SetSessionLogging::node),
                            json::field("enabled", &SetSessionLogging::enabled));
  }
};

struct SetSessionLogActive {
  static constexpr Method kMethod = Method::SetSessionLogActive;
  Uuid session_id;
  bool active = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setSessionLogActive",
                            json::field("sessionId", &SetSessionLogActive::session_id),
                            json::field("active", &SetSessionLogActive::active));
  }
};

}  // namespace qor::api
