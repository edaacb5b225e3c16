#include "qor/inventory/inventory_ids.hpp"

#include <string_view>
#include <utility>

#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor {
namespace {

std::string_view table_of(InventoryRows rows) {
  switch (rows) {
    case InventoryRows::Hosts: return "hosts";
    case InventoryRows::Groups: return "groups";
    case InventoryRows::Accounts: return "accounts";
    case InventoryRows::Credentials: return "credentials";
  }
  return "hosts";
}

}  // namespace

sql::Result<std::vector<std::string>> inventory_ids(sql::Connection& db, InventoryRows rows) {
  return sql::query_all(db, "SELECT id FROM " + std::string(table_of(rows)), sql::first_text);
}

sql::Result<std::string> inventory_ids_json(sql::Connection& db, InventoryRows rows) {
  auto ids = inventory_ids(db, rows);
  if (!ids) return tl::unexpected(std::move(ids.error()));
  return ids_json(*ids);
}

sql::Result<bool> inventory_row_exists(sql::Connection& db, InventoryRows rows, const Uuid& id) {
  auto found = sql::query_first(db, "SELECT 1 FROM " + std::string(table_of(rows)) + " WHERE id=?1",
                                [](const sql::Statement& s) { return s.i64(0); }, id);
  if (!found) return tl::unexpected(std::move(found.error()));
  return found->has_value();
}

sql::Result<std::optional<std::string>> stored_host_name(sql::Connection& db, const Uuid& id) {
  return sql::query_first(db, "SELECT name FROM hosts WHERE id=?1", sql::first_text, id);
}

sql::Result<std::optional<std::string>> stored_account_label(sql::Connection& db, const Uuid& id) {
  return sql::query_first(db, "SELECT label FROM accounts WHERE id=?1", sql::first_text, id);
}

sql::Status clear_profile_references(sql::Connection& db, const Uuid& profile) {
  for (std::string_view text :
       {"UPDATE hosts SET profile_id=NULL WHERE profile_id=?1", "UPDATE groups SET profile_id=NULL WHERE profile_id=?1"}) {
    if (auto ok = sql::run(db, text, profile); !ok) return ok;
  }
  return {};
}

sql::Status clear_missing_profiles(sql::Connection& db, const std::string& kept) {
  for (std::string_view text : {"UPDATE hosts SET profile_id=NULL WHERE profile_id IS NOT NULL\n"
                                "  AND profile_id NOT IN (SELECT value FROM json_each(?1))",
                                "UPDATE groups SET profile_id=NULL WHERE profile_id IS NOT NULL\n"
                                "  AND profile_id NOT IN (SELECT value FROM json_each(?1))"}) {
    if (auto ok = sql::run(db, text, kept); !ok) return ok;
  }
  return {};
}

std::string ids_json(const std::vector<std::string>& ids) {
  json::Value::Array array;
  array.reserve(ids.size());
  for (const std::string& id : ids) array.emplace_back(id);
  return json::to_json(json::Value(std::move(array)));
}

}  // namespace qor
