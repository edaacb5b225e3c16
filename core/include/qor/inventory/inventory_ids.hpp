#pragma once

// What other subsystems' rows learn of the inventory's while they hold the
// store's connection: which hosts, groups, accounts and credentials exist,
// and what a host or an account is called. A restore's repair, a prune of
// rows whose host is gone, or a listing that names its host ask here, so
// that the inventory's tables stay its own and no other file spells them.
// Each runs on a connection whose lock the caller holds and takes no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/store/sql.hpp"

namespace qor {

enum class InventoryRows : std::uint8_t { Hosts, Groups, Accounts, Credentials };

// Every stored id of those rows.
sql::Result<std::vector<std::string>> inventory_ids(sql::Connection& db, InventoryRows rows);
// The same as a JSON array of texts, for a statement that holds its own
// references against them in one go: `... NOT IN (SELECT value FROM
// json_each(?1))`.
sql::Result<std::string> inventory_ids_json(sql::Connection& db, InventoryRows rows);
sql::Result<bool> inventory_row_exists(sql::Connection& db, InventoryRows rows, const Uuid& id);

// None when the row is gone.
sql::Result<std::optional<std::string>> stored_host_name(sql::Connection& db, const Uuid& id);
sql::Result<std::optional<std::string>> stored_account_label(sql::Connection& db, const Uuid& id);

// A terminal profile that goes leaves the hosts and groups that named it
// on the default one: with `profile`, that one; without, every profile
// whose id is not in `kept` (a JSON array of texts), as after a restore.
sql::Status clear_profile_references(sql::Connection& db, const Uuid& profile);
sql::Status clear_missing_profiles(sql::Connection& db, const std::string& kept);

// `ids` as a JSON array of texts (see `inventory_ids_json`).
std::string ids_json(const std::vector<std::string>& ids);

}  // namespace qor
