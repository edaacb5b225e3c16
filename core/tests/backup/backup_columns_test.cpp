// Every table of a real store against the backup parts: each column is
// either carried (read on export, written on restore) or named by its part
// as left out, and every table is either some part's or on the list below
// of tables that backups leave out on purpose. A column or table added
// without its backup part fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/modules/backup/backup_parts.hpp"
#include "qor/backup/backup_rows.hpp"
#include "qor/store/sql_rows.hpp"
#include "support/engine_fixture.hpp"

namespace qor::engine_test {
namespace {

// Tables whose rows stay on this computer, and why.
const std::map<std::string, std::string> kNotInBackups = {
    {"sync_snapshot", "what a pair's last run saw; a restored pair compares both sides afresh"},
    {"sync_log", "the runs made from this computer"},
    {"fleet_runs", "the runs made from this computer"},
    {"fleet_results", "the results of those runs"},
    {"update_states", "what was last seen on each host; the next check finds it again"},
    {"session_logging", "the logging switches of this computer's sessions"},
    {"admin_setups_unfinished", "what an administrator setup cut short left on a host, for this computer to finish"},
    {"activity_hosts", "which hosts each entry is about, filed again from the entries as they are restored"},
    {"transfer_partials", "the partial files this computer's copies left, for this computer to continue or remove"},
};

// The column names of a statement's column list; expressions (a count in a
// subquery) are not columns and are skipped.
std::set<std::string> names_in(std::string_view list) {
  std::set<std::string> out;
  std::string item;
  int depth = 0;
  auto flush = [&] {
    const auto first = item.find_first_not_of(" \n\t");
    const auto last = item.find_last_not_of(" \n\t");
    const std::string name = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return std::islower(c) || c == '_'; })) {
      out.insert(name);
    }
    item.clear();
  };
  for (char c : list) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return out;
}

std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::string text_of(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

class BackupColumnsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    unlock_quick_vault();
    auto store = core().store();
    ASSERT_TRUE(store);
    store_ = *store;
  }

  std::vector<std::string> query_texts(const std::string& sql) {
    auto rows = store_->with_connection(
        [&](sql::Connection& db) { return sql::query_all(db, sql, sql::first_text); });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<std::string>{};
  }

  // One line per disagreement between the store's tables and the parts.
  std::vector<std::string> mismatches() {
    std::map<std::string, const BackupTable*> owned;
    std::vector<std::string> out;
    for (const BackupPart& part : backup_parts().parts()) {
      for (const BackupTable& table : part.tables) {
        if (!owned.emplace(table.table, &table).second) out.push_back(table.table + ": in two parts");
      }
    }
    const auto tables = query_texts("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    for (const std::string& name : tables) {
      const auto found = owned.find(name);
      if (kNotInBackups.contains(name)) {
        if (found != owned.end()) out.push_back(name + ": listed as left out, yet a part carries it");
        continue;
      }
      if (found == owned.end()) {
        out.push_back(name + ": no backup part carries it");
        continue;
      }
      const BackupTable& t = *found->second;
      const auto all = query_texts("SELECT name FROM pragma_table_info('" + name + "')");
      const std::set<std::string> columns(all.begin(), all.end());
      const auto read = joined(names_in(t.read), names_in(t.not_read));
      const auto written = joined(names_in(t.written), names_in(t.not_written));
      if (read != columns) out.push_back(name + ": read " + text_of(read) + " of " + text_of(columns));
      if (written != columns) out.push_back(name + ": written " + text_of(written) + " of " + text_of(columns));
    }
    for (const auto& [name, table] : owned) {
      if (std::find(tables.begin(), tables.end(), name) == tables.end()) out.push_back(name + ": no such table");
    }
    return out;
  }

  std::shared_ptr<Store> store_;
};

TEST_F(BackupColumnsTest, EveryColumnOfEveryTableIsCarriedOrLeftOutByName) {
  EXPECT_EQ(mismatches(), std::vector<std::string>{});
}

// The check itself: a column or a table the parts do not know about is
// reported by name.
TEST_F(BackupColumnsTest, ANewColumnOrTableFailsUntilItsPartCarriesIt) {
  struct Case {
    const char* change;
    const char* undo;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ALTER TABLE clips ADD COLUMN colour TEXT NULL", "ALTER TABLE clips DROP COLUMN colour",
       {"clips: read created_at,host_id,id,label,pinned,run_on_send,sort_order,source,text,updated_at of "
        "colour,created_at,host_id,id,label,pinned,run_on_send,sort_order,source,text,updated_at",
        "clips: written created_at,host_id,id,label,pinned,run_on_send,sort_order,source,text,updated_at of "
        "colour,created_at,host_id,id,label,pinned,run_on_send,sort_order,source,text,updated_at"}},
      {"ALTER TABLE sync_pairs ADD COLUMN paused INTEGER NOT NULL DEFAULT 0", "ALTER TABLE sync_pairs DROP COLUMN paused",
       {"sync_pairs: read data,host_id,id,sort_order of data,host_id,id,paused,sort_order",
        "sync_pairs: written data,host_id,id,sort_order of data,host_id,id,paused,sort_order"}},
      {"CREATE TABLE snippets (id TEXT PRIMARY KEY)", "DROP TABLE snippets", {"snippets: no backup part carries it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(store_->with_connection([&](sql::Connection& db) { return db.exec(c.change); }));
    EXPECT_EQ(mismatches(), c.expected);
    ASSERT_TRUE(store_->with_connection([&](sql::Connection& db) { return db.exec(c.undo); }));
    EXPECT_EQ(mismatches(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qor::engine_test
