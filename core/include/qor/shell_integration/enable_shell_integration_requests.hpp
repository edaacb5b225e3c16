#pragma once

// The fields of enableShellIntegration: make a terminal session's shell
// report its folder, for this session only or (persist) from the host's
// shell start-up files as well.

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct EnableShellIntegration {
  static constexpr Method kMethod = Method::EnableShellIntegration;
  Uuid session_id;
  bool persist = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "enableShellIntegration",
                            json::field("sessionId", &EnableShellIntegration::session_id),
                            json::field("persist", &EnableShellIntegration::persist));
  }
};

}  // namespace qor::api
