#pragma once

// What an operation hands to the activity log: an entry without its id yet,
// stamped with the time it was made, so an entry that waits in the locked
// buffer keeps the time of the event, not of its storing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/activity/activity_kind.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/value.hpp"

namespace qor {

struct ActivityInput {
  ActivityKind kind = ActivityKind::Other;
  std::string summary;
  std::optional<Uuid> host_id;
  // Filled from the store when missing and host_id is set.
  std::optional<std::string> host_name;
  std::optional<std::string> account;
  // A JSON object; stored as its compact text.
  std::optional<json::Value> detail;
  std::int64_t at = 0;  // milliseconds since the Unix epoch

  // Stamped with the current system time (0 for a clock before 1970).
  ActivityInput(ActivityKind kind, std::string summary);

  ActivityInput& with_host_name(std::string name) & {
    host_name = std::move(name);
    return *this;
  }
  ActivityInput&& with_host_name(std::string name) && { return std::move(with_host_name(std::move(name))); }
  ActivityInput& with_account(std::string text) & {
    account = std::move(text);
    return *this;
  }
  ActivityInput&& with_account(std::string text) && { return std::move(with_account(std::move(text))); }
  ActivityInput& with_detail(json::Value object) & {
    detail = std::move(object);
    return *this;
  }
  ActivityInput&& with_detail(json::Value object) && { return std::move(with_detail(std::move(object))); }
};

// The detail member "hostIds": the hosts an entry is about besides its own
// host, as an entry about many hosts (a fleet run, an import) names none as
// its own. The store files the entry under each of them, so every one of
// those hosts' history lists it once. Repeated ids are written once.
json::Value::Member activity_hosts_member(const std::vector<Uuid>& ids);

// The most entries kept while the vault is locked; later ones are dropped.
inline constexpr std::size_t kActivityBufferLimit = 1000;

}  // namespace qor
