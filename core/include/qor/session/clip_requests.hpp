#pragma once

// The fields of the clip methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form.

#include <optional>
#include <string>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/session/clips.hpp"

namespace qor::api {

struct ListClips {
  static constexpr Method kMethod = Method::ListClips;
  std::optional<Uuid> host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listClips", json::field("hostId", &ListClips::host_id));
  }
};

struct SaveClip {
  static constexpr Method kMethod = Method::SaveClip;
  std::optional<Uuid> id;
  ClipInput input;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveClip", json::field("id", &SaveClip::id),
                            json::field("input", &SaveClip::input));
  }
};

struct CaptureClip {
  static constexpr Method kMethod = Method::CaptureClip;
  std::string text;
  std::optional<Uuid> host_id;
  ClipSource source = ClipSource::Terminal;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "captureClip", json::field("text", &CaptureClip::text),
                            json::field("hostId", &CaptureClip::host_id), json::field("source", &CaptureClip::source));
  }
};

struct DeleteClip {
  static constexpr Method kMethod = Method::DeleteClip;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteClip", json::field("id", &DeleteClip::id));
  }
};

struct RestoreClip {
  static constexpr Method kMethod = Method::RestoreClip;
  Clip clip;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "restoreClip", json::field("clip", &RestoreClip::clip));
  }
};

struct ClearRecentClips {
  static constexpr Method kMethod = Method::ClearRecentClips;
  std::optional<Uuid> host_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "clearRecentClips", json::field("hostId", &ClearRecentClips::host_id));
  }
};

struct ReorderClips {
  static constexpr Method kMethod = Method::ReorderClips;
  std::vector<Uuid> ids;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "reorderClips", json::field("ids", &ReorderClips::ids));
  }
};

}  // namespace qor::api
