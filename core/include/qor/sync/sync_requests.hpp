#pragma once

// The fields of the folder sync requests.

#include <cstdint>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/sync/sync_records.hpp"

namespace qor::api {

struct SaveSyncPair {
  static constexpr Method kMethod = Method::SaveSyncPair;
  SyncPair pair;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveSyncPair", json::field("pair", &SaveSyncPair::pair));
  }
};

struct DeleteSyncPair {
  static constexpr Method kMethod = Method::DeleteSyncPair;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteSyncPair", json::field("id", &DeleteSyncPair::id));
  }
};

struct SyncNow {
  static constexpr Method kMethod = Method::SyncNow;
  Uuid id;
  static constexpr auto json_fields() { return json::variant_of("Command", "syncNow", json::field("id", &SyncNow::id)); }
};

struct SyncApprove {
  static constexpr Method kMethod = Method::SyncApprove;
  Uuid id;
  Uuid preview_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "syncApprove", json::field("id", &SyncApprove::id),
                            json::field("previewId", &SyncApprove::preview_id));
  }
};

struct SyncDismiss {
  static constexpr Method kMethod = Method::SyncDismiss;
  Uuid id;
  Uuid preview_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "syncDismiss", json::field("id", &SyncDismiss::id),
                            json::field("previewId", &SyncDismiss::preview_id));
  }
};

struct SyncLog {
  static constexpr Method kMethod = Method::SyncLog;
  Uuid id;
  std::uint32_t limit = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "syncLog", json::field("id", &SyncLog::id), json::field("limit", &SyncLog::limit));
  }
};

struct SetSyncPaused {
  static constexpr Method kMethod = Method::SetSyncPaused;
  bool paused = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setSyncPaused", json::field("paused", &SetSyncPaused::paused));
  }
};

}  // namespace qor::api
