#pragma once

// The activity log's rows. Each call takes the store's lock once.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/activity/activity.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/uuid.hpp"
#include "qor/store/store.hpp"

namespace qor {

class BackupParts;

struct ActivityRow {
  std::int64_t at = 0;
  ActivityKind kind = ActivityKind::Other;
  std::optional<Uuid> host_id;
  std::optional<std::string> host_name;
  std::optional<std::string> account;
  std::string summary;
  std::optional<std::string> detail;  // compact JSON text
};
// The row of an entry as an operation hands it over; a host name left out
// stays out (the log fills it from the store where it can).
ActivityRow activity_row(const ActivityInput& input);
// Stores one entry and returns it with its new id.
Store::Result<ActivityEntry> insert_activity(Store& store, const ActivityRow& row);
// The same on the held connection, for work that records its entry in its
// own transaction.
Store::Result<ActivityEntry> insert_activity(sql::Connection& db, const ActivityRow& row);
// One page through the query's filters, newest first.
Store::Result<ActivityPage> query_activity(Store& store, const ActivityQuery& query);
// Deletes every entry; ids go on above the old ones. Returns the count.
Store::Result<std::uint64_t> clear_activity(Store& store);
// Deletes the entries recorded before `cutoff_ms`. Returns the count.
Store::Result<std::uint64_t> prune_activity(Store& store, std::int64_t cutoff_ms);

// The whole log goes into a backup; a restore adds its entries with new ids.
void add_activity_backup_part(BackupParts& parts);

}  // namespace qor
