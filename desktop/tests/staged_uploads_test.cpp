#include "shell/staged_uploads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace qor::desktop {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class StagedUploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-staging");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    uploads_.emplace(dir_->path() / "temp" / "Qorvane-staging");
  }
  Uuid begin(std::string_view name) {
    auto id = uploads_->begin(name);
    EXPECT_TRUE(id) << id.error();
    return Uuid::parse(id.value_or("")).value_or(Uuid{});
  }

  std::optional<test::TempDir> dir_;
  std::optional<StagedUploads> uploads_;
};

TEST(StagedFileNameTest, KeepsTheLastPartOfTheName) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"C:\\Users\\me\\x.txt", "x.txt"},
      {"dir\\sub/mixed", "mixed"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {"folder/", std::nullopt},
      {"folder\\", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"...", "..."},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(staged_file_name(name), expected) << name;
}

TEST(StageIdTest, HeaderMustHoldAUuid) {
  const auto id = Uuid::v4();
  EXPECT_EQ(parse_stage_id(id.to_string()), id);
  EXPECT_EQ(parse_stage_id(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_stage_id(""), std::nullopt);
  EXPECT_EQ(parse_stage_id("abc"), std::nullopt);
  EXPECT_EQ(parse_stage_id(id.to_string() + "\x01"), std::nullopt);
  EXPECT_EQ(parse_stage_id("\xc3\xa9" + id.to_string()), std::nullopt);
}

TEST_F(StagedUploadsTest, ChunksArriveInOrderAndFinishGivesThePath) {
  const Uuid id = begin("some/dir/notes.txt");
  ASSERT_TRUE(uploads_->append(id, bytes("hello ")));
  ASSERT_TRUE(uploads_->append(id, bytes("world")));
  auto path = uploads_->finish(id, false);
  ASSERT_TRUE(path) << path.error();
  const auto expected = dir_->path() / "temp" / "Qorvane-staging" / id.to_string() / "notes.txt";
  EXPECT_EQ(*path, expected.string());
  EXPECT_EQ(test::read_file(expected).value(), "hello world");
  // The staged copy and its folders are the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(expected.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto again = uploads_->finish(id, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "unknown upload");
}

TEST_F(StagedUploadsTest, SameNamesGetFoldersOfTheirOwn) {
  const Uuid first = begin("same.bin");
  const Uuid second = begin("same.bin");
  ASSERT_NE(first, second);
  ASSERT_TRUE(uploads_->append(first, bytes("1")));
  ASSERT_TRUE(uploads_->append(second, bytes("2")));
  auto a = uploads_->finish(first, false);
  auto b = uploads_->finish(second, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(test::read_file(*a).value(), "1");
  EXPECT_EQ(test::read_file(*b).value(), "2");
}

TEST_F(StagedUploadsTest, EmptyFileAndAbort) {
  auto empty = uploads_->finish(begin("empty"), false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(test::read_file(*empty).value(), "");

  const Uuid id = begin("partial.iso");
  ASSERT_TRUE(uploads_->append(id, bytes("abc")));
  const auto folder = dir_->path() / "temp" / "Qorvane-staging" / id.to_string();
  ASSERT_TRUE(std::filesystem::exists(folder));
  EXPECT_EQ(uploads_->finish(id, true), std::string());
  EXPECT_FALSE(std::filesystem::exists(folder));
  auto late = uploads_->append(id, bytes("d"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "unknown upload");
}

TEST_F(StagedUploadsTest, BadNamesAndClearing) {
  for (std::string_view name : {"..", "", "dir/"}) {
    auto id = uploads_->begin(name);
    ASSERT_FALSE(id) << name;
    EXPECT_EQ(id.error(), "invalid file name");
  }
  const auto open_id = begin("left-over");
  (void)open_id;
  const auto staging = dir_->path() / "temp" / "Qorvane-staging";
  ASSERT_TRUE(std::filesystem::exists(staging));
  uploads_->clear();
  EXPECT_FALSE(std::filesystem::exists(staging));
  uploads_->clear();  // nothing left: still fine

  // The staging folder cannot be made where a file stands.
  ASSERT_TRUE(test::write_file(staging, "not a folder"));
  auto blocked = uploads_->begin("x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

class EditFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-edit");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    std::filesystem::create_directories(edit() / "host");
    std::filesystem::create_directories(dir_->path() / "Qorvane-edit2");
    ASSERT_TRUE(test::write_file(edit() / "host" / "nginx.conf", "x"));
    ASSERT_TRUE(test::write_file(dir_->path() / "Qorvane-edit2" / "other", "x"));
    ASSERT_TRUE(test::write_file(dir_->path() / "outside", "x"));
  }
  std::filesystem::path edit() const { return dir_->path() / "Qorvane-edit"; }
  std::optional<test::TempDir> dir_;
};

TEST_F(EditFileTest, OnlyFilesInsideTheEditFolder) {
  auto inside = resolve_edit_file(edit(), edit() / "host" / ".." / "host" / "nginx.conf");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(*inside, std::filesystem::canonical(edit() / "host" / "nginx.conf"));

  const std::string refused = "only files opened for remote editing can be opened";
  for (const auto& path : {edit() / ".." / "outside", dir_->path() / "Qorvane-edit2" / "other"}) {
    auto result = resolve_edit_file(edit(), path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), refused) << path;
  }
  // A link inside the folder that points out of it is followed.
  std::filesystem::create_symlink(dir_->path() / "outside", edit() / "link");
  auto linked = resolve_edit_file(edit(), edit() / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), refused);

  auto missing = resolve_edit_file(edit(), edit() / "host" / "gone.conf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  std::filesystem::remove_all(edit());
  auto no_folder = resolve_edit_file(edit(), dir_->path() / "outside");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "No such file or directory");
}

}  // namespace
}  // namespace qor::desktop
