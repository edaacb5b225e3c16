#include "qor/session/session_log_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(SessionLogNames, OnlyTheWritersNamesMatch) {
  struct Case {
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"2025-03-07_141503.log", true},
      {"2025-03-07_141503-2.log", true},
      {"2025-03-07_141503.3.log", true},
      {"2025-03-07_141503-2.3.log", true},
      {"2025-99-99_999999-123456.654321.log", true},
      {"2025-03-07_141503-.log", false},
      {"2025-03-07_141503..log", false},
      {"2025-03-07_141503.log.txt", false},
      {"notes.log", false},
      {"2025-03-07_141503-1234567.log", false},
      {"2025-03-07_141503.1234567.log", false},
      {"2025-03-07_141503.2-3.log", false},
      {"2025-03-07-141503.log", false},
      {"2025-3-07_141503.log", false},
      {"x2025-03-07_141503.log", false},
      {".log", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_session_log_name(c.name), c.matches) << c.name;
}

class SessionLogPruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-slp");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    root_ = dir_->path() / "logs";
    fs::create_directories(root_);
  }

  // A file last written `age` before `now_`.
  fs::path file(const fs::path& relative, std::chrono::hours age) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(now_ - age));
    return path;
  }

  std::optional<test::TempDir> dir_;
  fs::path root_;
  const std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(SessionLogPruneTest, DeletesOnlyOldClosedLogsOneLevelDown) {
  using std::chrono::hours;
  const hours d31 = hours(31 * 24), d29 = hours(29 * 24);
  const fs::path old_log = file("web01/2025-01-01_000000.log", d31);
  const fs::path old_part = file("web01/2025-01-01_000000-2.3.log", d31);
  const fs::path young = file("web01/2025-01-02_000000.log", d29);
  const fs::path open = file("web01/2025-01-03_000000.log", d31);
  const fs::path other_name = file("web01/notes.log", d31);
  const fs::path top_level = file("2025-01-01_000000.log", d31);
  const fs::path deeper = file("web01/sub/2025-01-01_000000.log", d31);
  const fs::path only_old = file("gone/2025-01-01_000000.log", d31);
  const fs::path target = file("elsewhere-2025-01-01_000000.log", d31);
  fs::create_symlink(target, root_ / "web01" / "2025-01-05_000000.log");
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "linked");
  file("real/2025-01-01_000000.log", d31);

  EXPECT_EQ(prune_session_logs(root_, 0, now_, {}), 0u);
  EXPECT_TRUE(fs::exists(old_log));

  EXPECT_EQ(prune_session_logs(root_, 30, now_, {open}),
            4u);  // web01 x2, gone, real (once, not via the link)
  EXPECT_FALSE(fs::exists(old_log));
  EXPECT_FALSE(fs::exists(old_part));
  EXPECT_FALSE(fs::exists(only_old));
  EXPECT_FALSE(fs::exists(root_ / "gone"));  // left empty, so removed
  for (const fs::path& kept : {young, open, other_name, top_level, deeper, target}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(root_ / "web01" / "2025-01-05_000000.log"));
  EXPECT_TRUE(fs::is_symlink(root_ / "linked"));
  EXPECT_TRUE(fs::exists(root_ / "web01"));
}

// The log folder may be one the user's own folders are in (the home
// folder, say): an empty folder there is theirs, and stays. A folder goes
// only when the pass removed logs from it and nothing else is left.
TEST_F(SessionLogPruneTest, OnlyFoldersItEmptiedOfLogsAreRemoved) {
  const auto d31 = std::chrono::hours(31 * 24);
  fs::create_directories(root_ / "Desktop");
  fs::create_directories(root_ / "Music");
  file("Music/song.mp3", d31);
  file("emptied/2025-01-01_000000.log", d31);
  file("shared/2025-01-01_000000.log", d31);
  file("shared/notes.txt", d31);

  EXPECT_EQ(prune_session_logs(root_, 30, now_, {}), 2u);
  EXPECT_TRUE(fs::is_directory(root_ / "Desktop"));
  EXPECT_TRUE(fs::exists(root_ / "Music/song.mp3"));
  EXPECT_FALSE(fs::exists(root_ / "emptied"));
  EXPECT_TRUE(fs::exists(root_ / "shared/notes.txt"));
  // A second pass finds nothing to remove, and leaves every folder.
  EXPECT_EQ(prune_session_logs(root_, 30, now_, {}), 0u);
  EXPECT_TRUE(fs::is_directory(root_ / "Desktop"));
}

TEST_F(SessionLogPruneTest, MissingFolderOrHugeRetentionRemovesNothing) {
  file("h/2025-01-01_000000.log", std::chrono::hours(24 * 400));
  EXPECT_EQ(prune_session_logs(root_ / "missing", 30, now_, {}), 0u);
  EXPECT_EQ(prune_session_logs(root_, 4'294'967'295u, now_, {}), 0u);
  EXPECT_EQ(prune_session_logs(root_, 3650, now_, {}), 0u);
  EXPECT_EQ(prune_session_logs(root_, 399, now_, {}), 1u);
}

}  // namespace
}  // namespace qor
