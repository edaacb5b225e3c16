#pragma once

// The fields of the imports of the OpenSSH client's own files. Each struct
// declares its keys in declaration order, which is also the order of the
// positional form. An optional member is a key that may be missing or null.

#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct ImportKnownHosts {
  static constexpr Method kMethod = Method::ImportKnownHosts;
  std::optional<std::string> path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "importKnownHosts", json::field("path", &ImportKnownHosts::path));
  }
};

struct ImportOpenSshConfig {
  static constexpr Method kMethod = Method::ImportOpenSshConfig;
  std::optional<std::string> path;
  std::optional<std::string> group_name;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "importOpenSshConfig", json::field("path", &ImportOpenSshConfig::path),
                            json::field("groupName", &ImportOpenSshConfig::group_name));
  }
};

}  // namespace qor::api
