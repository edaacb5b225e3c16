// This computer's side of the file panes, on a scratch folder: what a
// listing says of files, folders and links, the texts of failures, and the
// operations that must never lose or reach past what they were given.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "qor/fs/fs_entry.hpp"
#include "qor/fs/local_fs.hpp"
#include "qor/json/value.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

class LocalFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = test::TempDir::create("qor-fs");
    ASSERT_TRUE(made) << made.error();
    dir_.emplace(std::move(*made));
    // Canonical, so listings (which resolve links) report the same text.
    root_ = fs::canonical(dir_->path()).string();
  }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const FsEntry* find(const DirListing& listing, const std::string& name) {
    for (const auto& entry : listing.entries)
      if (entry.name == name) return &entry;
    ADD_FAILURE() << name << " not listed";
    return nullptr;
  }

  std::optional<test::TempDir> dir_;
  std::string root_;
};

TEST(FsPaths, APathIsReadAsWhatItsTextNames) {
  struct Case {
    std::string path, named;
  };
  const Case cases[] = {
      {"/", "/"},           {"//", "/"},        {"/./", "/"},           {"/a/..", "/"},
      {"/..", "/"},         {"/../a", "/a"},    {"/home/x/../..", "/"}, {"/home/bo/t/..", "/home/bo"},
      {"/home/bo/", "/home/bo"}, {"//srv//x/", "/srv/x"}, {"/a/./b/.", "/a/b"}, {"/a/b/../../c/", "/c"},
      {"", "."},            {".", "."},         {"./", "."},            {"a/..", "."},
      {"a/../..", ".."},    {"../a/../b", "../b"}, {"a/b/../c", "a/c"}, {"..a/b..", "..a/b.."},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_path(c.path), c.named) << '"' << c.path << '"';
}

// Where a named path stands against the top level and a home folder; a
// relative one is taken from the home, or without one judged by its text.
TEST(FsPaths, APathsReachIsTheTopTheHomeOrAFolderHoldingIt) {
  struct Case {
    std::string named;
    std::optional<std::string> home;
    PathReach reach;
  };
  const std::string bo = "/home/bo";
  const Case cases[] = {
      {"/", bo, PathReach::Top},           {"/", std::nullopt, PathReach::Top},
      {"/home/bo", bo, PathReach::Home},   {"/home", bo, PathReach::HoldsHome},
      {"/home/bob", bo, PathReach::Inside}, {"/home/b", bo, PathReach::Inside},
      {"/home/bo/x", bo, PathReach::Inside}, {"/srv", bo, PathReach::Inside},
      {".", bo, PathReach::Home},          {"..", bo, PathReach::HoldsHome},
      {"../..", bo, PathReach::Top},       {"../bo", bo, PathReach::Home},
      {"x", bo, PathReach::Inside},        {".", std::nullopt, PathReach::Home},
      {"..", std::nullopt, PathReach::HoldsHome}, {"../..", std::nullopt, PathReach::HoldsHome},
      {"../x", std::nullopt, PathReach::Inside},  {"..x", std::nullopt, PathReach::Inside},
      {"/home/bo", std::nullopt, PathReach::Inside}, {"/x", "/", PathReach::Inside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named + " from " + c.home.value_or("no home"));
    const auto home = c.home ? std::optional<std::string_view>(*c.home) : std::nullopt;
    EXPECT_EQ(path_reach(c.named, home), c.reach);
  }
}

TEST(FsPaths, RemotePathsFollowTheirTable) {
  struct Case {
    std::string path, name;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/home/ann/notes.txt", "notes.txt", "/home/ann"}, {"/home/ann/", "ann", "/home"}, {"/home", "home", "/"},
      {"/", "", std::nullopt}, {"", "", std::nullopt}, {"notes.txt", "notes.txt", std::nullopt},
      {"docs/a.txt", "a.txt", "docs"}, {"/a//b", "b", "/a/"}, {"//a", "a", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(remote_parent(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(remote_join("", "x"), "/x");
  EXPECT_EQ(remote_join("/", "x"), "/x");
  EXPECT_EQ(remote_join("/a/", "x"), "/a/x");
  EXPECT_EQ(local_file_name("/"), "/");
  EXPECT_EQ(local_join("/a", "/b"), "/b");
}

json::Result<FsEndpoint> read_endpoint(std::string_view text) {
  auto value = json::parse_request(text);
  if (!value) return tl::unexpected(value.error());
  return json::from_request<FsEndpoint>(*value);
}

TEST(FsPaths, EndpointsReadAndWriteTheirForms) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto sftp = read_endpoint(R"({"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","kind":"sftp"})");
  ASSERT_TRUE(sftp) << sftp.error().text();
  EXPECT_EQ(json::to_json(*sftp), R"({"kind":"sftp","id":")" + id + R"("})");
  auto local = read_endpoint(R"({"kind":"local","id":"x"})");
  ASSERT_TRUE(local);
  EXPECT_EQ(json::to_json(*local), R"({"kind":"local"})");
  EXPECT_FALSE(read_endpoint(R"({"kind":"sftp","sftpId":")" + id + R"("})"));
  EXPECT_FALSE(read_endpoint(R"("local")"));
}

TEST_F(LocalFsTest, ListingDescribesFilesFoldersAndLinks) {
  write(at("file.txt"), "12345");
  write(at(".env"), "");
  fs::create_directory(at("sub"));
  fs::create_directory_symlink(at("sub"), at("to-sub"));
  fs::create_symlink(at("file.txt"), at("to-file"));
  fs::create_symlink(at("gone"), at("broken"));
  ::chmod(at("file.txt").c_str(), 0640);

  auto listing = local_list_dir(root_ + "/sub/..");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->path, root_);
  EXPECT_EQ(listing->parent, local_parent(root_));
  EXPECT_EQ(listing->entries.size(), 6u);

  const FsEntry* file = find(*listing, "file.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, FsEntryKind::File);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->path, at("file.txt"));
  EXPECT_EQ(file->mode, 0640u);
  EXPECT_EQ(file->uid, ::getuid());
  EXPECT_TRUE(file->owner.has_value());
  EXPECT_FALSE(file->hidden);
  EXPECT_TRUE(file->modified.has_value());
  EXPECT_TRUE(find(*listing, ".env")->hidden);
  const FsEntry* to_sub = find(*listing, "to-sub");
  EXPECT_EQ(to_sub->kind, FsEntryKind::Symlink);
  EXPECT_TRUE(to_sub->link_to_dir);
  EXPECT_EQ(to_sub->size, 0u);
  const FsEntry* to_file = find(*listing, "to-file");
  EXPECT_EQ(to_file->kind, FsEntryKind::Symlink);
  EXPECT_FALSE(to_file->link_to_dir);
  EXPECT_EQ(to_file->size, 5u);
  const FsEntry* broken = find(*listing, "broken");
  EXPECT_EQ(broken->kind, FsEntryKind::Symlink);
  EXPECT_FALSE(broken->link_to_dir);
  EXPECT_EQ(find(*listing, "sub")->kind, FsEntryKind::Dir);

  // The written entry carries all twelve keys in order.
  EXPECT_EQ(json::to_json(*find(*listing, "sub")).rfind(R"({"name":"sub","path":")", 0), 0u);
}

TEST_F(LocalFsTest, TheTopLevelIsTheRootFolder) {
  for (const std::string path : {"", "/"}) {
    auto listing = local_list_dir(path);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->path, "/");
    EXPECT_EQ(listing->parent, std::nullopt);
  }
}

TEST_F(LocalFsTest, FailuresNameThePathWithTheFixedEndings) {
  const std::string missing = at("missing");
  auto listed = local_list_dir(missing);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code(), ErrorCode::NotFound);
  EXPECT_EQ(listed.error().message(), "not found: " + missing + ": no such file or folder");
  fs::create_directory(at("d"));
  auto again = local_create_dir(at("d"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), at("d") + ": already exists");
  auto no_parent = local_create_dir(at("x/y"));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().code(), ErrorCode::NotFound);
  EXPECT_EQ(fs_io_error(ENOTEMPTY, "/p").message(), "/p: Directory not empty (os error 39)");
  EXPECT_EQ(fs_io_error(EACCES, "/p").message(), "/p: permission denied");
  // Running short of descriptors or memory is the computer's failure, not the request's.
  for (int shortage : {EMFILE, ENFILE, ENOMEM, ENOBUFS}) {
    EXPECT_EQ(fs_io_error(shortage, "/p").kind(), CoreError::Kind::Io) << shortage;
  }
  EXPECT_EQ(fs_io_error(EMFILE, "/p").message(), "/p: Too many open files (os error 24)");
  auto stat = local_stat(at("broken"));
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().code(), ErrorCode::NotFound);
}

TEST_F(LocalFsTest, CreatingAFileNeverEmptiesOneThatIsThere) {
  write(at("kept.txt"), "contents");
  auto created = local_create_file(at("kept.txt"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), at("kept.txt") + " already exists");
  EXPECT_EQ(read(at("kept.txt")), "contents");
  // A link standing at the path is not followed into its target either.
  fs::create_symlink(at("kept.txt"), at("link"));
  EXPECT_FALSE(local_create_file(at("link")));
  EXPECT_EQ(read(at("kept.txt")), "contents");
  ASSERT_TRUE(local_create_file(at("new.txt")));
  EXPECT_EQ(fs::file_size(at("new.txt")), 0u);
}

TEST_F(LocalFsTest, RenamingNeverReplacesTheDestination) {
  write(at("a"), "a");
  write(at("b"), "b");
  auto renamed = local_rename(at("a"), at("b"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message(), at("b") + " already exists");
  EXPECT_EQ(read(at("a")), "a");
  EXPECT_EQ(read(at("b")), "b");
  ASSERT_TRUE(local_rename(at("a"), at("c")));
  EXPECT_EQ(read(at("c")), "a");
  auto missing = local_rename(at("nothing"), at("d"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: " + at("nothing") + ": no such file or folder");
}

TEST_F(LocalFsTest, ARecursiveDeleteRemovesLinksButNeverWhatTheyPointAt) {
  fs::create_directories(at("outside/deep"));
  write(at("outside/deep/precious"), "keep");
  fs::create_directories(at("tree/a/b"));
  write(at("tree/a/b/c.txt"), "c");
  write(at("tree/d.txt"), "d");
  ::chmod(at("tree/d.txt").c_str(), 0444);
  fs::create_directory_symlink(at("outside"), at("tree/a/planted"));
  fs::create_symlink(at("outside/deep/precious"), at("tree/file-link"));

  ASSERT_TRUE(local_remove_tree(at("tree"), true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
  EXPECT_EQ(read(at("outside/deep/precious")), "keep");

  // The named path being a link to a folder: the link alone goes.
  fs::create_directory_symlink(at("outside"), at("top-link"));
  ASSERT_TRUE(local_remove_tree(at("top-link"), true));
  EXPECT_EQ(read(at("outside/deep/precious")), "keep");
}

TEST_F(LocalFsTest, DeletingAFolderThatHoldsSomethingNeedsTheRecursiveFlag) {
  fs::create_directories(at("full"));
  write(at("full/x"), "x");
  auto refused = local_remove_tree(at("full"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind(at("full") + ": Directory not empty", 0), 0u);
  EXPECT_TRUE(fs::exists(at("full/x")));
  fs::create_directories(at("empty"));
  EXPECT_TRUE(local_remove_tree(at("empty"), false));
  // The top level's refusal is checked inside a chroot of its own
  // (LocalTopLevel below), never against this machine's root.
  auto missing = local_remove_tree(at("missing"), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
}

// Every spelling of this computer's top level is refused, also through
// "..", from the working folder, or with a trailing "/". Tried in a child
// that has a tmpfs of its own for its root, so that a regression empties
// that and never this machine.
TEST(LocalTopLevel, EverySpellingOfTheTopLevelIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  auto scratch = test::TempDir::create("qor-fs-root");
  ASSERT_TRUE(scratch) << scratch.error();
  const std::string root = scratch->path().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1: no sandbox here; 2: a path was not refused; 3: something went.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m") != 0 || ::chroot(root.c_str()) != 0 ||
        ::mkdir("/a", 0700) != 0 || ::mkdir("/a/b", 0700) != 0 || ::chdir("/a/b") != 0) {
      ::_exit(1);
    }
    std::ofstream("/a/b/kept") << "kept";
    // The working folder is /a/b.
    for (const char* path : {"/", "//", "/./", "/a/..", "/a/b/../..", "/a/b/../../", "/..", ""}) {
      auto removed = local_remove_tree(path, true);
      if (removed || removed.error().message() != std::string(path) + ": the top level cannot be deleted") ::_exit(2);
    }
    // From the working folder, which nobody chose: not taken at all.
    for (const char* path : {"../..", "../../..", "./../../.", "c/../../../"}) {
      auto removed = local_remove_tree(path, true);
      if (removed || removed.error().message() != std::string(path) + ": not a full path") ::_exit(2);
    }
    ::_exit(::access("/a/b/kept", F_OK) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "a spelling was not refused" : "files went");
}

// A relative path would be completed from the engine's working folder,
// which the user never chose: "." once emptied it. Refused before anything
// is looked at, in a child whose working folder is a scratch tree.
TEST_F(LocalFsTest, ARelativePathIsNeverDeleted) {
  fs::create_directories(at("work/sub"));
  write(at("work/sub/f"), "f");
  write(at("work/g"), "g");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1: no working folder; 2: a path was not refused.
    if (::chdir(at("work").c_str()) != 0) ::_exit(1);
    for (const char* path : {".", "./", "sub", "sub/..", "g", "./sub/f"}) {
      auto removed = local_remove_tree(path, true);
      if (removed || removed.error().message() != std::string(path) + ": not a full path") ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(at("work/sub/f")), "f");
  EXPECT_EQ(read(at("work/g")), "g");
}

// What a path names here, links resolved: a final link kept for a delete,
// followed for a copy or a mirror; steps not there yet as written.
TEST_F(LocalFsTest, APathNamesWhatItsLinksLeadTo) {
  fs::create_directories(at("homes/bo/.ssh"));
  fs::create_directory_symlink(at("homes"), at("h2"));
  fs::create_directory_symlink("/", at("rl"));
  fs::create_directory_symlink(at("homes/bo"), at("homes/bo-link"));
  struct Case {
    std::string path;
    bool follow;
    std::string named;
  };
  const Case cases[] = {
      {at("h2/bo"), false, at("homes/bo")},
      {at("h2/bo/"), false, at("homes/bo")},
      {at("h2/bo/x/.."), false, at("homes/bo")},
      {at("h2"), false, at("h2")},
      {at("h2"), true, at("homes")},
      {at("h2/bo-link"), false, at("homes/bo-link")},
      {at("h2/bo-link"), true, at("homes/bo")},
      {at("h2/bo/new/deeper"), false, at("homes/bo/new/deeper")},
      {at("h2/bo/new/deeper"), true, at("homes/bo/new/deeper")},
      {at("rl"), true, "/"},
      {at("rl/."), true, "/"},
      {at("rl/home"), false, "/home"},
      {at("rl"), false, at("rl")},
      {"", false, "/"},
      {"//", true, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.follow ? " followed" : " kept"));
    auto named = local_named_path(c.path, c.follow);
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(*named, c.named);
  }
  for (const std::string relative : {".", "x", "../x"}) {
    auto named = local_named_path(relative, true);
    ASSERT_FALSE(named) << relative;
    EXPECT_EQ(named.error().message(), relative + ": not a full path");
  }
}

// Below the top level a path is removed as what its text names: ".." steps
// back out of a folder instead of emptying it, and a trailing "/" on a
// link removes the link, never what it points at.
TEST_F(LocalFsTest, ADeleteRemovesWhatThePathsTextNames) {
  fs::create_directories(at("outside"));
  write(at("outside/precious"), "keep");
  struct Case {
    std::string path;
    std::string gone;
  };
  fs::create_directories(at("d/sub"));
  write(at("d/sub/f"), "f");
  fs::create_directory_symlink(at("outside"), at("ln"));
  fs::create_directories(at("e"));
  const Case cases[] = {{at("d/sub/.."), "d"}, {at("ln/"), "ln"}, {at("e/./"), "e"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto removed = local_remove_tree(c.path, true);
    EXPECT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(at(c.gone))));
  }
  EXPECT_EQ(read(at("outside/precious")), "keep");
}

}  // namespace
}  // namespace qor
