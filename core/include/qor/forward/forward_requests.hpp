#pragma once

// The fields of the port-forward requests.

#include <optional>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/forward/forward_records.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

// Every saved forward, or one host's.
struct ListForwards {
  static constexpr Method kMethod = Method::ListForwards;
  std::optional<Uuid> host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listForwards", json::field("hostId", &ListForwards::host_id));
  }
};

struct SaveForward {
  static constexpr Method kMethod = Method::SaveForward;
  PortForward forward;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveForward", json::field("forward", &SaveForward::forward));
  }
};

struct DeleteForward {
  static constexpr Method kMethod = Method::DeleteForward;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteForward", json::field("id", &DeleteForward::id));
  }
};

struct StartForward {
  static constexpr Method kMethod = Method::StartForward;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "startForward", json::field("id", &StartForward::id));
  }
};

struct StopForward {
  static constexpr Method kMethod = Method::StopForward;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "stopForward", json::field("id", &StopForward::id));
  }
};

}  // namespace qor::api
