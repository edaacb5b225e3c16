#pragma once

// The records that steer session logging: the application-wide settings
// (where logs go, what they hold, how long and how large they may grow) and
// the report of one node's switch, which is inherited down the group tree.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/base/uuid.hpp"
#include "qor/inventory/node_ref.hpp"
#include "qor/json/record.hpp"

namespace qor {

struct SessionLogSettings {
  std::optional<std::string> folder;  // none: the default folder
  bool keep_raw = false;              // false: time-stamped plain text lines
  std::uint32_t retention_days = 30;  // 0 keeps logs forever
  std::uint32_t max_file_mb = 10;     // a log that reaches it goes on in a further part

  friend bool operator==(const SessionLogSettings&, const SessionLogSettings&) = default;

  static constexpr auto json_fields() {
    using S = SessionLogSettings;
    return json::record("SessionLogSettings", json::field("folder", &S::folder, json::defaulted),
                        json::field("keepRaw", &S::keep_raw, json::defaulted),
                        json::field("retentionDays", &S::retention_days, json::defaulted),
                        json::field("maxFileMb", &S::max_file_mb, json::defaulted));
  }
};

// One node's switch as stored and as it takes effect.
struct SessionLoggingStatus {
  NodeRef node;
  std::optional<bool> own;             // none: the node inherits
  bool effective = false;              // `own` when set, else `inherited`
  bool inherited = false;              // the nearest group above with a switch
  std::optional<Uuid> inherited_from;  // that group

  friend bool operator==(const SessionLoggingStatus&, const SessionLoggingStatus&) = default;

  static constexpr auto json_fields() {
    using S = SessionLoggingStatus;
    return json::record("SessionLoggingStatus", json::field("node", &S::node), json::field("own", &S::own),
                        json::field("effective", &S::effective), json::field("inherited", &S::inherited),
                        json::field("inheritedFrom", &S::inherited_from));
  }
};

}  // namespace qor
