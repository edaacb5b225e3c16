#pragma once

// The fields of the settings methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form. An
// optional member is a key that may be missing or null.

#include "qor/api/method.hpp"
#include "qor/json/record.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor::api {

struct UpdateSettings {
  static constexpr Method kMethod = Method::UpdateSettings;
  AppSettings settings;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "updateSettings", json::field("settings", &UpdateSettings::settings));
  }
};

}  // namespace qor::api
