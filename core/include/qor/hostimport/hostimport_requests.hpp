#pragma once

// The fields of the host imports: the OpenSSH client's own files, PuTTY's
// sessions and CSV host files. Each struct
// declares its keys in declaration order, which is also the order of the
// positional form. An optional member is a key that may be missing or null.

#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/hostimport/host_import.hpp"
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

struct PreviewHostImport {
  static constexpr Method kMethod = Method::PreviewHostImport;
  HostImportSource source;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "previewHostImport", json::field("source", &PreviewHostImport::source));
  }
};

struct ImportHosts {
  static constexpr Method kMethod = Method::ImportHosts;
  HostImportInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "importHosts", json::field("input", &ImportHosts::input));
  }
};

struct SaveHostImportTemplate {
  static constexpr Method kMethod = Method::SaveHostImportTemplate;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveHostImportTemplate", json::field("path", &SaveHostImportTemplate::path));
  }
};

}  // namespace qor::api
