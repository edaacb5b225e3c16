#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/activity/activity_kind.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// One stored entry of the activity history.
struct ActivityEntry {
  std::int64_t id = 0;  // the row id: grows with every insert, never reused
  std::int64_t at = 0;  // milliseconds since the Unix epoch
  ActivityKind kind = ActivityKind::Other;
  std::optional<Uuid> host_id;
  std::optional<std::string> host_name;
  std::optional<std::string> account;
  std::string summary;
  // The detail object as compact JSON text: entries carry it as a string.
  std::optional<std::string> detail;

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;

  static constexpr auto json_fields() {
    using E = ActivityEntry;
    return json::record("ActivityEntry", json::field("id", &E::id), json::field("at", &E::at),
                        json::field("kind", &E::kind), json::field("hostId", &E::host_id),
                        json::field("hostName", &E::host_name), json::field("account", &E::account),
                        json::field("summary", &E::summary), json::field("detail", &E::detail));
  }
};

// The filter and cursor of one page of `listActivity`.
struct ActivityQuery {
  std::optional<Uuid> host_id;
  std::vector<ActivityKind> kinds;      // empty: every kind
  std::optional<std::int64_t> since;    // at >= since
  std::optional<std::int64_t> until;    // at < until
  std::optional<std::int64_t> before_id;  // id < before_id: the paging cursor
  std::uint32_t limit = 0;              // 0 means 200; more than 1000 means 1000

  friend bool operator==(const ActivityQuery&, const ActivityQuery&) = default;

  static constexpr auto json_fields() {
    using Q = ActivityQuery;
    return json::record("ActivityQuery", json::field("hostId", &Q::host_id),
                        json::field("kinds", &Q::kinds, json::defaulted), json::field("since", &Q::since),
                        json::field("until", &Q::until), json::field("beforeId", &Q::before_id),
                        json::field("limit", &Q::limit, json::defaulted));
  }
};

inline constexpr std::uint32_t kDefaultActivityPage = 200;
inline constexpr std::uint32_t kMaxActivityPage = 1000;

// The page size a query asks for, after the defaults and the cap.
std::uint32_t activity_page_size(std::uint32_t limit) noexcept;

// One page of entries, newest first, and the cursor of the next older page
// (none when this page reaches the oldest entry).
struct ActivityPage {
  std::vector<ActivityEntry> entries;
  std::optional<std::int64_t> next_before_id;

  friend bool operator==(const ActivityPage&, const ActivityPage&) = default;

  static constexpr auto json_fields() {
    return json::record("ActivityPage", json::field("entries", &ActivityPage::entries),
                        json::field("nextBeforeId", &ActivityPage::next_before_id));
  }
};

// --- Event payloads ---------------------------------------------------------

struct ActivityAdded {
  ActivityEntry entry;
  friend bool operator==(const ActivityAdded&, const ActivityAdded&) = default;
  static constexpr auto json_fields() {
    return json::record("ActivityAdded", json::field("entry", &ActivityAdded::entry));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::ActivityEntry>;
extern template struct qor::json::Codec<qor::ActivityQuery>;
extern template struct qor::json::Codec<qor::ActivityPage>;
extern template struct qor::json::Codec<qor::ActivityAdded>;
