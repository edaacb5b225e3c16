// Backup files on disk: the bounded read of a file the user named, the two
// ways a file is put in place, and the pruning of old scheduled backups.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

class BackupDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = test::TempDir::create("qor-backup-disk");
    ASSERT_TRUE(temp);
    temp_.emplace(std::move(*temp));
  }
  fs::path dir() const { return temp_->path(); }
  static void put(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string plain(bool automatic) {
    return *write_plain_backup(BackupPayload{}, PlainBackupOptions{{}, 1, automatic, "test"});
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) out.insert(entry.path().filename().string());
    return out;
  }
  std::optional<test::TempDir> temp_;
};

TEST_F(BackupDiskTest, ReadsOnlyRegularFilesWithinTheBound) {
  const std::string folder = dir().string();
  auto not_file = read_backup_file(folder);
  ASSERT_FALSE(not_file);
  EXPECT_EQ(not_file.error().message(), folder + " is not a file");

  const std::string missing = (dir() / "missing.qor").string();
  auto absent = read_backup_file(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message().rfind("cannot read " + missing + ": No such file or directory", 0), 0u)
      << absent.error().message();

  // A sparse file one byte past the bound costs no disk and is never read.
  const fs::path big = dir() / "big.qor";
  put(big, "");
  fs::resize_file(big, kMaxBackupFileBytes + 1);
  auto too_large = read_backup_file(big.string());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "the file is too large to be a Qorvane backup");

  const fs::path small = dir() / "small.qor";
  put(small, "bytes\n");
  EXPECT_EQ(read_backup_file(small.string()).value_or(""), "bytes\n");
}

// Refuses every write, as a read-only folder would for a user other than
// root (the tests run as root, who may write anywhere).
class ReadOnlyDisk final : public BackupDisk {
 public:
  tl::expected<void, std::error_code> write_replacing(const fs::path&, std::string_view) override {
    return tl::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  tl::expected<void, std::error_code> write_new(const fs::path&, std::string_view) override {
    return tl::unexpected(std::make_error_code(std::errc::permission_denied));
  }
};

TEST_F(BackupDiskTest, InteractiveWritesReplaceWholeFiles) {
  auto disk = system_backup_disk();
  const fs::path target = dir() / "export.qor";
  put(target, "old");
  ASSERT_TRUE(write_backup_file(*disk, target.string(), "new contents"));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new contents");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::set<std::string>{"export.qor"});  // no temporary file stays

  auto no_name = write_backup_file(*disk, "/", "x");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(), "choose a file name");

  ReadOnlyDisk read_only;
  auto refused = write_backup_file(read_only, target.string(), "newer");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("cannot write " + target.string() + ": Permission denied", 0), 0u)
      << refused.error().message();
}

TEST_F(BackupDiskTest, ScheduledFilesNeverReplaceEachOther) {
  auto disk = system_backup_disk();
  const std::int64_t at = 1741356309000;  // 2025-03-07 14:05:09 UTC
  auto first = write_scheduled_backup(*disk, dir(), at, "first");
  auto second = write_scheduled_backup(*disk, dir(), at + 400, "second");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "qor-backup-20250307-140509.qor");
  EXPECT_EQ(second->filename(), "qor-backup-20250307-140510.qor");
  std::ifstream in(*first, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");
  struct stat info {};
  ASSERT_EQ(::stat(second->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ReadOnlyDisk read_only;
  auto refused = write_scheduled_backup(read_only, dir(), at, "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Permission denied"), std::string::npos);
}

TEST_F(BackupDiskTest, PruningKeepsTheNewestAutomaticFiles) {
  for (int second = 1; second <= 5; ++second) {
    put(dir() / ("qor-backup-20250307-14050" + std::to_string(second) + ".qor"), plain(true));
  }
  put(dir() / "qor-backup-20250101-000000.qor", plain(false));       // a manual export renamed
  put(dir() / "qor-backup-20240101-000000.qor", "not a header\n");   // unreadable: skipped
  put(dir() / "qor-backup-20230101-000000.QOR", plain(true));        // not the scheduled form
  fs::create_directory(dir() / "qor-backup-20220101-000000.qor");    // folders are never candidates
  auto removed = prune_old_backups(dir(), 3);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(names(), (std::set<std::string>{"qor-backup-20250307-140503.qor", "qor-backup-20250307-140504.qor",
                                            "qor-backup-20250307-140505.qor", "qor-backup-20250101-000000.qor",
                                            "qor-backup-20240101-000000.qor", "qor-backup-20230101-000000.QOR",
                                            "qor-backup-20220101-000000.qor"}));
  // keep 0 keeps one.
  EXPECT_EQ(prune_old_backups(dir(), 0).value_or(99), 2u);
  EXPECT_TRUE(names().contains("qor-backup-20250307-140505.qor"));
  EXPECT_FALSE(names().contains("qor-backup-20250307-140504.qor"));

  auto missing = prune_old_backups(dir() / "missing", 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Internal);
}

}  // namespace
}  // namespace qor
