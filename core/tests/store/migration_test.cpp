#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>

#include "qor/store/profile_rows.hpp"
#include "qor/store/migrations.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

const std::vector<std::string> kFinalTables = {
    "accounts",      "activity",     "activity_hosts", "admin_setups_unfinished", "clips",           "credentials",   "fleet_results", "fleet_runs",
    "groups",        "hosts",        "key_deployments", "known_hosts",   "port_forwards", "profiles",
    "session_logging", "settings",   "sqlite_sequence", "sync_log",      "sync_pairs",    "sync_snapshot",
    "transfer_partials",
    "update_settings", "update_states", "workspaces"};

std::vector<std::string> tables(sql::Connection& db) {
  return query_texts(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
}

// Every table, index and column with its declared type, constraint and
// default: two databases with equal layouts give equal maps.
std::map<std::string, std::vector<std::string>> layout(sql::Connection& db) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& table : tables(db)) {
    auto columns = db.prepare("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || coalesce(dflt_value,'-') "
                              "|| ' ' || pk FROM pragma_table_info(?1)");
    EXPECT_TRUE(columns.has_value());
    if (!columns) continue;
    EXPECT_TRUE(columns->bind(1, table).has_value());
    while (auto row = columns->step()) {
      if (!*row) break;
      out[table].push_back(*columns->text(0));
    }
  }
  out["(indexes)"] = query_texts(db, "SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type='index' "
                                     "ORDER BY name");
  return out;
}

std::vector<std::filesystem::path> migration_copies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& file : files_in(dir)) {
    if (file.extension() == ".db") out.push_back(file);
  }
  return out;
}

using MigrationTest = StoreTest;

TEST_F(MigrationTest, NewDatabaseGetsTheWholeSchemaAndADefaultProfile) {
  auto store = open_store(key_);
  ASSERT_NE(store, nullptr);
  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(tables(db), kFinalTables);
  auto profiles = list_profiles(*store);
  ASSERT_TRUE(profiles.has_value());
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ((*profiles)[0].name, "Default");
  EXPECT_TRUE((*profiles)[0].is_default);
  EXPECT_FALSE(std::filesystem::exists(backup_dir())) << "no copy of a new database";
}

// Each older version, built by running only its own scripts with a row in
// it, reaches the same schema as a new database, keeps its row, and is
// copied first unless it never ran a script.
TEST_F(MigrationTest, EveryOlderVersionReachesTheCurrentSchema) {
  std::map<std::string, std::vector<std::string>> expected;
  {
    auto fresh_dir = dir_ / "fresh";
    std::filesystem::create_directory(fresh_dir);
    auto fresh = Store::open(fresh_dir / "qorvane.db", key_, fresh_dir / "backups");
    ASSERT_TRUE(fresh.has_value());
    auto db = Store::open_connection(fresh_dir / "qorvane.db", key_);
    ASSERT_TRUE(db.has_value());
    expected = layout(*db);
  }
  for (std::int64_t version = 0; version < kSchemaVersion; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    std::filesystem::remove_all(backup_dir());
    std::filesystem::remove(db_path());
    build_fixture(db_path(), key_, version);
    if (version >= 1) {
      auto db = raw(key_);
      exec(db, "INSERT INTO settings (key,value) VALUES ('bookmarks','[]')");
      exec(db, "INSERT INTO groups (id,name) VALUES ('0d1bcd0c-1b8a-4ee4-8d57-9a54fb0f4c1f','Lab')");
    }
    const std::int64_t started = now_ms();
    auto store = try_open(key_);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    const std::int64_t finished = now_ms();

    auto db = raw(key_);
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(layout(db), expected);
    auto profiles = list_profiles(**store);
    ASSERT_TRUE(profiles.has_value());
    EXPECT_EQ(profiles->size(), 1u);
    if (version >= 1) {
      EXPECT_EQ(query_texts(db, "SELECT value FROM settings WHERE key='bookmarks'"), std::vector<std::string>{"[]"});
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM groups WHERE notes IS NULL"), 1);
    }

    if (version == 0) {
      EXPECT_FALSE(std::filesystem::exists(backup_dir()));
      continue;
    }
    auto copies = migration_copies(backup_dir());
    ASSERT_EQ(copies.size(), 1u);
    std::smatch parts;
    const std::string name = copies[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, parts, std::regex("qor-schema([0-9]+)-([0-9]+)\\.db"))) << name;
    EXPECT_EQ(parts[1].str(), std::to_string(version));
    const std::int64_t stamp = std::stoll(parts[2].str());
    EXPECT_GE(stamp, started);
    EXPECT_LE(stamp, finished);
    auto copy = Store::open_connection(copies[0], key_);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(query_int(*copy, "PRAGMA user_version"), version);
  }
}

TEST_F(MigrationTest, ScriptEightOnlyMovesTheVersion) {
  build_fixture(db_path(), key_, 7);
  auto db = raw(key_);
  const auto before = layout(db);
  exec(db, std::string(kMigrations[7]));
  EXPECT_EQ(layout(db), before);
}

TEST_F(MigrationTest, FleetRunsOfAnOlderDatabaseGetTheCommandKind) {
  build_fixture(db_path(), key_, 10);
  {
    auto db = raw(key_);
    exec(db, "INSERT INTO fleet_runs (id,name,status,options,text,started_at,counts) "
             "VALUES ('run-1','uptime','finished','{}','uptime',1,'{}')");
  }
  ASSERT_NE(open_store(key_), nullptr);
  auto db = raw(key_);
  EXPECT_EQ(query_texts(db, "SELECT kind FROM fleet_runs"), std::vector<std::string>{"command"});
}

TEST_F(MigrationTest, CurrentDatabaseIsOpenedAsItIs) {
  open_store(key_).reset();
  {
    auto db = raw(key_);
    exec(db, "DELETE FROM profiles");
    exec(db, "INSERT INTO activity (at,kind,summary) VALUES (1,'other','kept')");
  }
  auto store = open_store(key_);
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(std::filesystem::exists(backup_dir()));
  auto profiles = list_profiles(*store);
  ASSERT_TRUE(profiles.has_value());
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ((*profiles)[0].name, "Default");
  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM activity"), 1);
}

TEST_F(MigrationTest, NewerSchemaIsRefusedUntouched) {
  build_fixture(db_path(), key_, kSchemaVersion);
  {
    auto db = raw(key_);
    exec(db, "PRAGMA user_version = 13");
  }
  auto store = try_open(key_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), CoreError::Kind::Internal);
  EXPECT_EQ(store.error().message(), "the database is from a newer version (schema 13, this build knows 12)");
  EXPECT_FALSE(std::filesystem::exists(backup_dir()));
  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 13);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM profiles"), 0);
}

// A hand-made fleet_runs table already holding `kind` lets script 10 pass
// (its statements say IF NOT EXISTS) and makes script 11 fail half-way.
TEST_F(MigrationTest, FailingScriptLeavesTheOldVersionAndTheCopy) {
  build_fixture(db_path(), key_, 9);
  {
    auto db = raw(key_);
    exec(db, "CREATE TABLE fleet_runs (seq INTEGER PRIMARY KEY, id TEXT, started_at INTEGER, kind TEXT)");
  }
  auto store = try_open(key_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(store.error().message(), "duplicate column name: kind");

  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 9);
  auto names = tables(db);
  for (const char* added : {"fleet_results", "update_settings", "update_states", "workspaces"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), added), 0) << added;
  }
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name='fleet_runs_started'"), 0);
  EXPECT_EQ(migration_copies(backup_dir()).size(), 1u);
}

TEST_F(MigrationTest, CopyThatCannotBeWrittenStopsTheMigration) {
  build_fixture(db_path(), key_, 7);
  { std::ofstream(backup_dir()) << "not a folder"; }
  auto store = try_open(key_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), CoreError::Kind::Io);
  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 7);
}

TEST_F(MigrationTest, SideFilesAreCopiedBesideTheDatabase) {
  build_fixture(db_path(), key_, 7);
  // Another connection that keeps the database open keeps its -wal and
  // -shm files alive while the store copies the database.
  auto other = raw(key_);
  exec(other, "INSERT INTO settings (key,value) VALUES ('bookmarks','[]')");
  ASSERT_TRUE(std::filesystem::exists(dir_ / "qorvane.db-wal"));

  auto store = try_open(key_);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  auto copies = migration_copies(backup_dir());
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = copies[0].string();
  EXPECT_TRUE(std::filesystem::exists(copy + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(copy + "-shm"));
  EXPECT_EQ(files_in(backup_dir()).size(), 3u);
}

// A full disk while the scripts write: the database stays at its version
// with its content. The file-size limit stands in for the full disk; it
// applies to the child process only.
TEST_F(MigrationTest, FullDiskDuringMigrationChangesNothing) {
  build_fixture(db_path(), key_, 3);
  {
    auto db = raw(key_);
    exec(db, "INSERT INTO settings (key,value) VALUES ('bookmarks','[1]')");
  }
  const auto db_size = std::filesystem::file_size(db_path());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    // Room for the copy of the database, not for the scripts' pages.
    rlimit limit{static_cast<rlim_t>(db_size + 4096), static_cast<rlim_t>(db_size + 4096)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto store = Store::open(db_path(), key_, backup_dir());
    int code = store ? 1 : store.error().kind() == CoreError::Kind::Db ? 0 : 2;
    if (code != 0) std::fprintf(stderr, "%s\n", store ? "opened" : store.error().message().c_str());
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the migration should fail with a database error";

  auto db = raw(key_);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 3);
  EXPECT_EQ(query_texts(db, "SELECT value FROM settings"), std::vector<std::string>{"[1]"});
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name='activity'"), 0);
  EXPECT_EQ(migration_copies(backup_dir()).size(), 1u);
}

// The lookups that deleting a host or an account makes over every host go
// through an index, on a new database and on one an older build left
// without them: a full scan reads and decrypts the whole hosts table.
TEST_F(MigrationTest, DeletesFindTheirReferringHostsThroughAnIndex) {
  for (const bool dropped_first : {false, true}) {
    if (dropped_first) {
      auto db = raw(key_);
      ASSERT_TRUE(db.exec("DROP INDEX hosts_jump_host; DROP INDEX groups_jump_host; DROP INDEX hosts_monitor_account;"));
    }
    auto store = open_store(key_);
    ASSERT_NE(store, nullptr);
    store.reset();
    auto db = raw(key_);
    for (const char* lookup : {"UPDATE hosts SET jump_host_id=NULL WHERE jump_host_id=?1",
                               "UPDATE groups SET jump_host_id=NULL WHERE jump_host_id=?1",
                               "UPDATE hosts SET monitor_account_id=NULL WHERE monitor_account_id=?1"}) {
      auto plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + lookup);
      ASSERT_TRUE(plan) << lookup;
      std::string details;
      while (auto row = plan->step()) {
        if (!*row) break;
        details += *plan->text(3) + "; ";
      }
      EXPECT_NE(details.find("USING INDEX"), std::string::npos) << lookup << ": " << details;
    }
  }
}

}  // namespace
}  // namespace qor::store_test
