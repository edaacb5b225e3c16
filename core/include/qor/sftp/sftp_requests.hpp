#pragma once

// The fields of the SFTP session methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form.

#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/session/session_info.hpp"

namespace qor::api {

// `origin`: the window whose prompts the connection raises.
struct SftpOpen {
  static constexpr Method kMethod = Method::SftpOpen;
  SessionTarget target;
  std::optional<std::string> origin;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "sftpOpen", json::field("target", &SftpOpen::target),
                            json::field("origin", &SftpOpen::origin));
  }
};

struct SftpClose {
  static constexpr Method kMethod = Method::SftpClose;
  Uuid id;
  static constexpr auto json_fields() { return json::variant_of("Command", "sftpClose", json::field("id", &SftpClose::id)); }
};

}  // namespace qor::api
