#pragma once

// The fields of the remote-edit methods.

#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct RemoteEditStart {
  static constexpr Method kMethod = Method::RemoteEditStart;
  Uuid sftp_id;
  std::string path;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "remoteEditStart", json::field("sftpId", &RemoteEditStart::sftp_id),
                            json::field("path", &RemoteEditStart::path));
  }
};

struct RemoteEditStop {
  static constexpr Method kMethod = Method::RemoteEditStop;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "remoteEditStop", json::field("id", &RemoteEditStop::id));
  }
};

}  // namespace qor::api
