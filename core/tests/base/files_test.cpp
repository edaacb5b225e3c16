#include "qor/base/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TempDir make_dir() {
  auto dir = TempDir::create("qor-files");
  if (!dir) throw std::runtime_error(dir.error());
  return std::move(*dir);
}

std::string read_file(const fs::path& p) { return test::read_file(p).value_or(std::string{}); }

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs `body` in a child process and returns its exit status.
template <typename F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WriteFileAtomic, CreatesAndReplacesWithTheGivenMode) {
  TempDir dir = make_dir();
  const fs::path target = dir.path() / "vault.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view{"first"}));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);

  ASSERT_TRUE(write_file_atomic(target, std::string_view{"second, longer"}, 0644));
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_EQ(mode_of(target), 0644u);
  // No temporary file is left beside the target.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"vault.json"});
}

TEST(WriteFileAtomic, FailedWriteKeepsTheOldFile) {
  TempDir dir = make_dir();
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view{"old content"}));
  // A file-size limit makes the write fail part-way, as a full disk would.
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(64 * 1024, 'n');
    auto result = write_file_atomic(target, std::string_view{big});
    return !result && result.error() == std::errc::file_too_large ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, MissingFolderIsAnError) {
  TempDir dir = make_dir();
  auto result = write_file_atomic(dir.path() / "missing" / "x", std::string_view{"x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(CreatePrivateDirs, CreatesParentsPrivately) {
  TempDir dir = make_dir();
  const mode_t old_mask = ::umask(022);
  const fs::path nested = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(nested));
  ::umask(old_mask);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_TRUE(create_private_dirs(nested));  // already there

  std::ofstream(dir.path() / "file") << "x";
  auto result = create_private_dirs(dir.path() / "file" / "sub");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::not_a_directory);
}

TEST(PrivateFiles, FoldersAndFilesAreCreatedOrTightenedToTheOwner) {
  TempDir dir = make_dir();
  const fs::path made = dir.path() / "new" / "logs";
  ASSERT_TRUE(ensure_private_dir(made));
  EXPECT_EQ(mode_of(dir.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(made), 0700u);
  ASSERT_TRUE(ensure_private_file(made / "app.log"));
  EXPECT_EQ(mode_of(made / "app.log"), 0600u);

  // Left readable by an older version: tightened, contents kept; a mode
  // already stricter than 0700 is not widened.
  ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
  std::ofstream(made / "app.log") << "kept";
  ASSERT_EQ(::chmod((made / "app.log").c_str(), 0644), 0);
  ASSERT_TRUE(ensure_private_dir(made));
  ASSERT_TRUE(ensure_private_file(made / "app.log"));
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(made / "app.log"), 0600u);
  EXPECT_EQ(read_file(made / "app.log"), "kept");
  ASSERT_EQ(::chmod((made / "app.log").c_str(), 0400), 0);
  ASSERT_TRUE(ensure_private_file(made / "app.log"));
  EXPECT_EQ(mode_of(made / "app.log"), 0400u);

  // A file where a folder should be is an error, not replaced.
  std::ofstream(dir.path() / "plain");
  EXPECT_FALSE(ensure_private_dir(dir.path() / "plain"));
}

TEST(ReadBoundedFile, ReadsRegularFilesUpToTheLimitOnly) {
  TempDir dir = make_dir();
  std::ofstream(dir.path() / "fits") << std::string(1024, 'a');
  std::ofstream(dir.path() / "over") << std::string(1025, 'b');
  std::ofstream(dir.path() / "empty");
  // Sparse: a refusal must not read (or allocate) a GiB first.
  std::ofstream(dir.path() / "sparse") << "x";
  fs::resize_file(dir.path() / "sparse", std::uintmax_t{1} << 30);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");

  const struct {
    const char* name;
    std::size_t limit;
    std::string expected;  // the text, or "error: ..."
  } cases[] = {
      {"fits", 1024, std::string(1024, 'a')},
      {"over", 1024, "error: the file is too large (the limit is 1 KiB)"},
      {"empty", 0, ""},
      {"sparse", 16 << 20, "error: the file is too large (the limit is 16 MiB)"},
      {"fifo", 1024, "error: not a regular file"},
      {"folder", 1024, "error: Is a directory (os error 21)"},
      {"missing", 1024, "error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto text = read_bounded_file(dir.path() / c.name, c.limit);
    EXPECT_EQ(text ? *text : "error: " + text.error(), c.expected) << c.name;
  }

  // The plain reader fills at most its buffer and says how much it read.
  std::string buffer(100, '\0');
  EXPECT_EQ(read_regular_file(dir.path() / "over", buffer), 100u);
  EXPECT_EQ(buffer, std::string(100, 'b'));
  EXPECT_EQ(read_regular_file(dir.path() / "fifo", buffer).error(), "not a regular file");
}

TEST(DataDirLock, OneHolderAtATime) {
  TempDir dir = make_dir();
  auto first = DataDirLock::acquire(dir.path());
  ASSERT_TRUE(first) << first.error();

  auto second = DataDirLock::acquire(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "the data folder " + dir.path().string() + " is in use by another Qorvane process");

  // Another process is refused too while this one holds the folder.
  EXPECT_EQ(in_child([&] { return DataDirLock::acquire(dir.path()) ? 1 : 0; }), 0);

  { DataDirLock released = std::move(*first); }
  EXPECT_TRUE(DataDirLock::acquire(dir.path()));
}

TEST(DataDirLock, DiesWithItsProcess) {
  TempDir dir = make_dir();
  // The child takes the lock and exits without releasing it.
  EXPECT_EQ(in_child([&] {
              auto lock = DataDirLock::acquire(dir.path());
              if (!lock) return 1;
              new DataDirLock(std::move(*lock));  // never destroyed
              return 0;
            }),
            0);
  EXPECT_TRUE(DataDirLock::acquire(dir.path()));
}

TEST(DataDirLock, UnwritableFolderGivesTheReason) {
  auto result = DataDirLock::acquire("/nonexistent/qorvane-data");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot create the lock file"), std::string::npos) << result.error();
}

// A soft open-file limit below the hard one is raised to it; one already
// there stays. In a child, so the test process keeps its own.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  const int status = in_child([] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 64) return 10;
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = 32;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    raise_descriptor_limit();
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 12;
    if (limit.rlim_cur != hard || limit.rlim_max != hard) return 1;
    raise_descriptor_limit();
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 13;
    return limit.rlim_cur == hard && limit.rlim_max == hard ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace qor
