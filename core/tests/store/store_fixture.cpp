#include "store_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "qor/store/migrations.hpp"

namespace qor::store_test {

void StoreTest::SetUp() {
  auto dir = test::TempDir::create("qor-store");
  ASSERT_TRUE(dir) << dir.error();
  temp_.emplace(std::move(*dir));
  dir_ = temp_->path();
}

void StoreTest::TearDown() { temp_.reset(); }

Store::Result<std::shared_ptr<Store>> StoreTest::try_open(const Key& key) {
  return Store::open(db_path(), key, backup_dir());
}

std::shared_ptr<Store> StoreTest::open_store(const Key& key) {
  auto store = try_open(key);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message());
  return store ? *store : nullptr;
}

sql::Connection StoreTest::raw(const Key& key) {
  auto db = Store::open_connection(db_path(), key);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  return db ? std::move(*db) : sql::Connection();
}

void build_fixture(const std::filesystem::path& path, const Key& key, std::int64_t version) {
  auto db = Store::open_connection(path, key);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  for (std::int64_t i = 0; i < version; ++i) {
    auto ran = db->exec(kMigrations[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(ran.has_value()) << "script " << i + 1 << ": " << ran.error().message();
  }
  exec(*db, "PRAGMA user_version = " + std::to_string(version));
}

std::int64_t query_int(sql::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql << ": " << (statement ? "" : statement.error().message());
  if (!statement) return -1;
  auto row = statement->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  if (!row || !*row) return -1;
  auto value = statement->i64(0);
  EXPECT_TRUE(value.has_value()) << sql;
  return value ? *value : -1;
}

std::vector<std::string> query_texts(sql::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql << ": " << (statement ? "" : statement.error().message());
  if (!statement) return out;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row.has_value()) << sql;
    if (!row || !*row) return out;
    auto text = statement->opt_text(0);
    EXPECT_TRUE(text.has_value()) << sql;
    out.push_back(text && *text ? **text : "NULL");
  }
}

void exec(sql::Connection& db, const std::string& sql) {
  auto ran = db.exec(sql);
  EXPECT_TRUE(ran.has_value()) << sql << ": " << (ran ? "" : ran.error().message());
}

std::string read_bytes(const std::filesystem::path& path) {
  return test::read_file(path).value_or(std::string{});
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qor::store_test
