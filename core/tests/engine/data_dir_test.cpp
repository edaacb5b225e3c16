#include "qor/base/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = test::TempDir::create("qor-datadir");
    ASSERT_TRUE(temp);
    temp_.emplace(std::move(*temp));
  }
  test::ScopedEnv env_;
  std::optional<test::TempDir> temp_;
};

TEST_F(DataDir, TheVariableComesFirstAndAnEmptyOneCountsAsUnset) {
  const fs::path explicit_dir = temp_->path() / "a" / "b" / "data";
  env_.set("QOR_DATA_DIR", explicit_dir.string());
  env_.set("XDG_CONFIG_HOME", (temp_->path() / "config").string());
  auto dir = resolve_data_dir();
  ASSERT_TRUE(dir) << dir.error().debug();
  EXPECT_EQ(*dir, explicit_dir);
  struct stat info {};
  ASSERT_EQ(::stat(explicit_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  env_.set("QOR_DATA_DIR", std::string());
  dir = resolve_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, temp_->path() / "config" / "Qorvane");
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST_F(DataDir, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed) {
  env_.set("QOR_DATA_DIR", std::nullopt);
  env_.set("XDG_CONFIG_HOME", std::string("relative/ignored"));
  env_.set("HOME", temp_->path().string());
  auto dir = resolve_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, temp_->path() / ".config" / "Qorvane");
  EXPECT_EQ(logs_dir(*dir), *dir / "logs");
  EXPECT_EQ(database_path(*dir), *dir / "qorvane.db");
  EXPECT_EQ(backups_dir(*dir), *dir / "backups");
}

TEST_F(DataDir, AFolderThatCannotBeMadeIsAnIoError) {
  ASSERT_TRUE(test::write_file(temp_->path() / "file", "x"));
  env_.set("QOR_DATA_DIR", (temp_->path() / "file" / "data").string());
  auto dir = resolve_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), CoreError::Kind::Io);
}

TEST_F(DataDir, ExpandHomeReplacesOnlyALeadingTilde) {
  env_.set("HOME", std::string("/home/ana"));
  struct Case {
    std::string text;
    fs::path expected;
  };
  const Case cases[] = {
      {"~", "/home/ana"},
      {"~/.ssh/id_ed25519", "/home/ana/.ssh/id_ed25519"},
      {"~\\keys\\a", "/home/ana/keys\\a"},
      {"~ana/keys", "~ana/keys"},
      {"/etc/~/x", "/etc/~/x"},
      {"keys/~", "keys/~"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_home(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qor
