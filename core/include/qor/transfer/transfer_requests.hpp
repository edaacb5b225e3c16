#pragma once

// The fields of the transfer queue's and the bookmarks' methods.

#include <optional>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/transfer/transfer_records.hpp"

namespace qor::api {

struct TransferEnqueue {
  static constexpr Method kMethod = Method::TransferEnqueue;
  std::vector<TransferRequest> items;
  std::optional<TransferOptions> options;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "transferEnqueue", json::field("items", &TransferEnqueue::items),
                            json::field("options", &TransferEnqueue::options));
  }
};

struct TransferPause {
  static constexpr Method kMethod = Method::TransferPause;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "transferPause", json::field("id", &TransferPause::id));
  }
};

struct TransferResume {
  static constexpr Method kMethod = Method::TransferResume;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "transferResume", json::field("id", &TransferResume::id));
  }
};

struct TransferCancel {
  static constexpr Method kMethod = Method::TransferCancel;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "transferCancel", json::field("id", &TransferCancel::id));
  }
};

struct TransferRetry {
  static constexpr Method kMethod = Method::TransferRetry;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "transferRetry", json::field("id", &TransferRetry::id));
  }
};

// Without an id every finished transfer goes; with a batch's or a folder
// copy's id, only that one's.
struct TransfersClearFinished {
  static constexpr Method kMethod = Method::TransfersClearFinished;
  std::optional<Uuid> id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "transfersClearFinished", json::field("id", &TransfersClearFinished::id));
  }
};

struct SaveBookmarks {
  static constexpr Method kMethod = Method::SaveBookmarks;
  std::vector<Bookmark> bookmarks;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveBookmarks", json::field("bookmarks", &SaveBookmarks::bookmarks));
  }
};

}  // namespace qor::api
