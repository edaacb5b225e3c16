#pragma once

// The fields of the terminal profile methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form. An
// optional member is a key that may be missing or null.

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/session/terminal_profile.hpp"

namespace qor::api {

struct SaveProfile {
  static constexpr Method kMethod = Method::SaveProfile;
  TerminalProfile profile;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveProfile", json::field("profile", &SaveProfile::profile));
  }
};

struct DeleteProfile {
  static constexpr Method kMethod = Method::DeleteProfile;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteProfile", json::field("id", &DeleteProfile::id));
  }
};

}  // namespace qor::api
