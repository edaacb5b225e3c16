#pragma once

// The fields of the host update requests.

#include <optional>
#include <string>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/record.hpp"
#include "qor/updates/update_records.hpp"

namespace qor::api {

// No ids: every host whose mode is not off and that has an admin account.
struct CheckUpdates {
  static constexpr Method kMethod = Method::CheckUpdates;
  std::vector<Uuid> host_ids;
  std::optional<std::string> origin;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "checkUpdates", json::field("hostIds", &CheckUpdates::host_ids, json::defaulted),
                            json::field("origin", &CheckUpdates::origin, json::defaulted));
  }
};

struct GetPendingUpdates {
  static constexpr Method kMethod = Method::GetPendingUpdates;
  std::vector<Uuid> host_ids;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getPendingUpdates", json::field("hostIds", &GetPendingUpdates::host_ids));
  }
};

struct GetUpdateSettings {
  static constexpr Method kMethod = Method::GetUpdateSettings;
  NodeRef node;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "getUpdateSettings", json::field("node", &GetUpdateSettings::node));
  }
};

struct SetUpdateSettings {
  static constexpr Method kMethod = Method::SetUpdateSettings;
  NodeRef node;
  qor::UpdateSettings settings;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setUpdateSettings", json::field("node", &SetUpdateSettings::node),
                            json::field("settings", &SetUpdateSettings::settings));
  }
};

struct PreviewUpdateRun {
  static constexpr Method kMethod = Method::PreviewUpdateRun;
  UpdateRunInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "previewUpdateRun", json::field("input", &PreviewUpdateRun::input));
  }
};

struct StartUpdateRun {
  static constexpr Method kMethod = Method::StartUpdateRun;
  UpdateRunInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "startUpdateRun", json::field("input", &StartUpdateRun::input));
  }
};

}  // namespace qor::api
