#include "qor/admin/admin_setup_rows.hpp"

#include <utility>

#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor {
namespace {

std::string_view rule_before_text(AdminUndo::RuleBefore before) {
  switch (before) {
    case AdminUndo::RuleBefore::created: return "created";
    case AdminUndo::RuleBefore::replaced: return "replaced";
    case AdminUndo::RuleBefore::untouched: break;
  }
  return "untouched";
}

AdminUndo::RuleBefore rule_before_of(std::string_view text) {
  if (text == "created") return AdminUndo::RuleBefore::created;
  if (text == "replaced") return AdminUndo::RuleBefore::replaced;
  return AdminUndo::RuleBefore::untouched;
}

sql::Result<UnfinishedAdminSetup> setup_from_row(const sql::Statement& row) {
  sql::RowReader r(row);
  UnfinishedAdminSetup setup;
  setup.host_id = r.uuid(0);
  setup.username = r.text(1);
  setup.generated_key = r.opt_uuid(2);
  setup.undo.user_created = r.boolean(3);
  setup.undo.installed_key_blob = r.opt_text(4);
  setup.undo.rule_before = rule_before_of(r.text(5));
  setup.undo.rule_before_text = r.text(6);
  return r.finish(std::move(setup));
}

}  // namespace

Store::Status save_unfinished_admin_setup(Store& store, const UnfinishedAdminSetup& setup) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db,
                    "INSERT OR REPLACE INTO admin_setups_unfinished (host_id,username,generated_key,user_created,"
                    "installed_key_blob,rule_before,rule_before_text) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                    setup.host_id, setup.username, setup.generated_key, setup.undo.user_created,
                    setup.undo.installed_key_blob, rule_before_text(setup.undo.rule_before),
                    setup.undo.rule_before_text);
  });
}

Store::Result<std::optional<UnfinishedAdminSetup>> find_unfinished_admin_setup(Store& store, const Uuid& host_id,
                                                                              std::string_view username) {
  return store.with_connection([&](sql::Connection& db) -> Store::Result<std::optional<UnfinishedAdminSetup>> {
    return sql::query_first(db,
                            "SELECT host_id,username,generated_key,user_created,installed_key_blob,rule_before,"
                            "rule_before_text FROM admin_setups_unfinished WHERE host_id=?1 AND username=?2",
                            setup_from_row, host_id, username);
  });
}

Store::Status clear_unfinished_admin_setup(Store& store, const Uuid& host_id, std::string_view username) {
  return store.with_connection([&](sql::Connection& db) -> Store::Status {
    return sql::run(db, "DELETE FROM admin_setups_unfinished WHERE host_id=?1 AND username=?2", host_id, username);
  });
}

void add_admin_setup_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    if (auto ok = run_for_each_id(db, "DELETE FROM admin_setups_unfinished WHERE host_id=?1", removal.hosts); !ok) {
      return ok;
    }
    return run_for_each_id(db, "UPDATE admin_setups_unfinished SET generated_key=NULL WHERE generated_key=?1",
                           removal.credentials);
  });
}

}  // namespace qor
