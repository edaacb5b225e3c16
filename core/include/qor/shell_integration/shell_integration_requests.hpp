#pragma once

// The fields of the shell-integration methods: what a terminal session's
// host runs, so the interface can offer the right prompt hook.

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct GetShellIntegrationInfo {
  static constexpr Method kMethod = Method::GetShellIntegrationInfo;
  Uuid session_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getShellIntegrationInfo",
                            json::field("sessionId", &GetShellIntegrationInfo::session_id));
  }
};

}  // namespace qor::api
