#pragma once

// The fields of the health requests.

#include <optional>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct GetHealth {
  static constexpr Method kMethod = Method::GetHealth;
  std::optional<std::vector<Uuid>> host_ids;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getHealth", json::field("hostIds", &GetHealth::host_ids));
  }
};

struct CheckCertificates {
  static constexpr Method kMethod = Method::CheckCertificates;
  std::optional<Uuid> host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "checkCertificates", json::field("hostId", &CheckCertificates::host_id));
  }
};

}  // namespace qor::api
