#include <sys/stat.h>

#include <fstream>

#include "qor/activity/activity_rows.hpp"
#include "qor/store/profile_rows.hpp"
#include "store_fixture.hpp"

namespace qor::store_test {
namespace {

std::string mismatch_text(const std::filesystem::path& path) {
  return path.string() +
         " does not match this vault's key: the vault file and the database come from different vaults, or the "
         "database is damaged. Nothing was changed.";
}

TEST(VaultKeyText, IsTheRawKeyFormWithUpperCaseDigits) {
  Key key{};
  key[0] = std::byte{0xab};
  key[31] = std::byte{0x0f};
  SecretBuffer text = vault_key_text(key);
  ASSERT_EQ(text.size(), 67u);
  EXPECT_EQ(text.capacity(), 70u);
  std::string_view view = text.view();
  EXPECT_EQ(view.substr(0, 4), "x'AB");
  EXPECT_EQ(view.substr(4, 60), std::string(60, '0'));
  EXPECT_EQ(view.substr(64), "0F'");
}

using KeyedConnectionTest = StoreTest;

TEST_F(KeyedConnectionTest, NewFileIsCreatedPrivateAndConfigured) {
  auto db = Store::open_connection(db_path(), key_);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(query_int(*db, "SELECT count(*) FROM sqlite_master"), 0);
  EXPECT_EQ(query_texts(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query_int(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(*db, "PRAGMA synchronous"), 1);
  struct stat info {};
  ASSERT_EQ(::stat(db_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(KeyedConnectionTest, AnotherKeyIsRefusedAndTheFileIsNotTouched) {
  open_store(key_).reset();
  const std::string before = read_bytes(db_path());
  ASSERT_FALSE(before.empty());

  auto other = Store::open_connection(db_path(), make_key(2));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind(), CoreError::Kind::Internal);
  EXPECT_EQ(other.error().message(), mismatch_text(db_path()));
  auto store = try_open(make_key(2));
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(), mismatch_text(db_path()));

  EXPECT_EQ(read_bytes(db_path()), before);
  EXPECT_EQ(files_in(dir_), std::vector<std::filesystem::path>{db_path()}) << "no -wal, -shm or copy was made";
  // The right key still opens it.
  EXPECT_NE(open_store(key_), nullptr);
}

TEST_F(KeyedConnectionTest, FilesThatAreNoDatabaseGiveTheSameClearError) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A plain SQLite file (unencrypted) is as foreign as a text file.
  std::string plain_header = "SQLite format 3";
  plain_header.push_back('\0');
  plain_header += std::string(4096 - plain_header.size(), '\x01');
  const Case cases[] = {
      {"text file", "host list\nweb1 10.0.0.1\n"},
      {"random bytes", std::string(8192, '\x5a')},
      {"plain sqlite header", plain_header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(db_path());
    { std::ofstream(db_path(), std::ios::binary) << c.content; }
    auto store = try_open(key_);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), mismatch_text(db_path()));
    EXPECT_EQ(read_bytes(db_path()), c.content);
    EXPECT_EQ(files_in(dir_), std::vector<std::filesystem::path>{db_path()});
  }
}

TEST_F(KeyedConnectionTest, DamagedFirstPageReadsAsAMismatch) {
  open_store(key_).reset();
  std::string bytes = read_bytes(db_path());
  bytes[200] = static_cast<char>(bytes[200] ^ 0x40);
  { std::ofstream(db_path(), std::ios::binary | std::ios::trunc) << bytes; }
  auto store = try_open(key_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(), mismatch_text(db_path()));
  EXPECT_EQ(read_bytes(db_path()), bytes);
}

TEST_F(KeyedConnectionTest, PathsSQLiteCannotUse) {
  auto nul = Store::open_connection(std::string("bad\0name.db", 11), key_);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), CoreError::Kind::Db);

  auto missing_folder = Store::open_connection(dir_ / "no-such-folder" / "qorvane.db", key_);
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(missing_folder.error().message(), "unable to open database file");
}

// What reaches the disk is ciphertext: no SQLite header and none of the
// stored texts, in the database or in its write-ahead log, while the store
// is open and after it is closed.
TEST_F(KeyedConnectionTest, NothingReachesTheDiskInPlainText) {
  const std::string marker = "plaintext-marker-7f3a";
  auto store = open_store(key_);
  ASSERT_NE(store, nullptr);
  ActivityRow row;
  row.kind = ActivityKind::HostCreated;
  row.summary = "Added host " + marker;
  row.host_name = marker;
  ASSERT_TRUE(insert_activity(*store, row).has_value());
  ASSERT_TRUE(store->put_setting_text("bookmarks", "[\"" + marker + "\"]").has_value());
  TerminalProfile profile = default_terminal_profile();
  profile.name = marker;
  profile.is_default = false;
  ASSERT_TRUE(save_profile(*store, profile).has_value());

  auto check_files = [&](const char* when) {
    SCOPED_TRACE(when);
    auto files = files_in(dir_);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
      if (std::filesystem::is_directory(file)) continue;
      const std::string bytes = read_bytes(file);
      EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos) << file;
      EXPECT_EQ(bytes.find(marker), std::string::npos) << file;
      EXPECT_EQ(bytes.find("Cascadia Mono"), std::string::npos) << file;
    }
  };
  ASSERT_TRUE(std::filesystem::exists(dir_ / "qorvane.db-wal"));
  check_files("open");
  store.reset();
  check_files("closed");

  auto reopened = open_store(key_);
  ASSERT_NE(reopened, nullptr);
  auto page = query_activity(*reopened, {});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].host_name, marker);
}

}  // namespace
}  // namespace qor::store_test
