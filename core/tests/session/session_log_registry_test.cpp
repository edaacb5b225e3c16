#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qor/log/log.hpp"
#include "qor/session/session_log_writer.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

std::string read_log_file(const fs::path& path) {
  auto text = test::read_file(path);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// The logged lines after the header, each with its time stamp checked for
// form and then removed (the registry stamps with the real clock).
std::vector<std::string> logged_lines(const fs::path& path) {
  static const std::regex kStamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
  const std::string text = read_log_file(path);
  std::vector<std::string> lines;
  std::size_t start = text.find('\n');
  if (start == std::string::npos) return lines;
  ++start;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.size() < 26 || !std::regex_match(line.substr(0, 26), kStamp)) {
      ADD_FAILURE() << "line without a stamp: " << line;
      continue;
    }
    lines.push_back(line.substr(26));
  }
  return lines;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// The application log of this test program, installed on first use into a
// folder that lives as long as the process.
fs::path application_log() {
  static const fs::path file = [] {
    static auto dir = test::TempDir::create("qor-slr-app-log");
    if (!dir || !install_logging(LogSetup{*dir / "logs", "warn", nullptr})) return fs::path();
    return *dir / "logs" / "qorvane.log";
  }();
  return file;
}

OutputChunk chunk(std::string_view bytes) { return OutputChunk::copy_of(bytes); }

class SessionLogRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-slr");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  SessionLogOptions options(std::string host, std::string title = "t", std::uint64_t max_bytes = 1ull << 30) const {
    return SessionLogOptions{dir_->path() / "logs", std::move(host), std::move(title), max_bytes, false};
  }

  std::optional<test::TempDir> dir_;
  SessionLogRegistry registry_;
};

TEST_F(SessionLogRegistryTest, SecondStartKeepsTheRunningLog) {
  const Uuid id = Uuid::v4();
  auto path = registry_.start(id, options("web01", "first"));
  ASSERT_TRUE(path) << path.error().debug();
  SessionLogOptions other = options("web01", "second");
  other.keep_raw = true;
  auto again = registry_.start(id, other);
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(files_in(path->parent_path()), std::vector<fs::path>{*path});
  EXPECT_TRUE(read_log_file(*path).starts_with("# Qorvane session log: first, started ")) << read_log_file(*path);
  EXPECT_TRUE(read_log_file(*path).ends_with(" (plain text)\n")) << read_log_file(*path);

  registry_.write_output(id, chunk("\x1b[1mhello\x1b[0m\r\n"), true);
  registry_.write_output(Uuid::v4(), chunk("not ours\n"), true);
  registry_.write_output(id, chunk("unfinished"), true);
  EXPECT_EQ(logged_lines(*path), std::vector<std::string>{"hello"});
  EXPECT_TRUE(registry_.is_logging(id));
  EXPECT_EQ(registry_.path_of(id), *path);

  EXPECT_TRUE(registry_.stop(id));
  // Stopping writes the line still being assembled.
  EXPECT_EQ(logged_lines(*path), (std::vector<std::string>{"hello", "unfinished"}));
  EXPECT_FALSE(registry_.is_logging(id));
  EXPECT_EQ(registry_.path_of(id), std::nullopt);
  EXPECT_FALSE(registry_.stop(id));
  registry_.write_output(id, chunk("after stop\n"), true);
  EXPECT_EQ(logged_lines(*path), (std::vector<std::string>{"hello", "unfinished"}));
}

TEST_F(SessionLogRegistryTest, ListsRunningLogsAndTheirFiles) {
  const Uuid a = Uuid::v4();
  const Uuid b = Uuid::v4();
  auto path_a = registry_.start(a, options("alpha"));
  auto path_b = registry_.start(b, options("beta"));
  ASSERT_TRUE(path_a && path_b);
  EXPECT_EQ(path_a->parent_path().filename(), "alpha");
  EXPECT_EQ(path_b->parent_path().filename(), "beta");
  const std::vector<Uuid> logging = registry_.logging_sessions();
  EXPECT_EQ(std::set<Uuid>(logging.begin(), logging.end()), (std::set<Uuid>{a, b}));
  EXPECT_EQ(registry_.open_paths(), (std::set<fs::path>{*path_a, *path_b}));

  ASSERT_TRUE(registry_.stop(a));
  EXPECT_EQ(registry_.logging_sessions(), std::vector<Uuid>{b});
  EXPECT_EQ(registry_.open_paths(), std::set<fs::path>{*path_b});
  // A new start after a stop is a new file.
  auto restarted = registry_.start(a, options("alpha"));
  ASSERT_TRUE(restarted);
  EXPECT_NE(*restarted, *path_a);
}

TEST_F(SessionLogRegistryTest, FailedWriteEndsTheLog) {
  const fs::path app_log = application_log();
  if (app_log.empty()) GTEST_SKIP() << "the application log was installed elsewhere";
  const Uuid id = Uuid::v4();
  auto path = registry_.start(id, options("web01", "t", 1));
  ASSERT_TRUE(path);
  // The next chunk must open a second part, where a link now stands.
  fs::path second = *path;
  second.replace_extension();
  second += ".2.log";
  const fs::path victim = dir_->path() / "victim";
  ASSERT_TRUE(test::write_file(victim, "keep\n"));
  fs::create_symlink(victim, second);

  const auto failure = registry_.write_output(id, chunk("secret output\n"), true);
  EXPECT_FALSE(registry_.is_logging(id));
  ASSERT_TRUE(failure) << "the caller hears that the log ended";
  EXPECT_EQ(failure->session_id, id);
  EXPECT_EQ(failure->path, second);
  EXPECT_EQ(failure->error.message(), "Too many levels of symbolic links (os error 40)");
  flush_logging();
  const std::string app_text = read_log_file(app_log);
  EXPECT_NE(app_text.find("session log for " + id.to_string() + ": " + second.string() +
                          ": Too many levels of symbolic links (os error 40); logging stopped"),
            std::string::npos)
      << app_text;
  EXPECT_EQ(app_text.find("secret output"), std::string::npos);
  EXPECT_EQ(registry_.path_of(id), std::nullopt);
  EXPECT_TRUE(registry_.open_paths().empty());
  EXPECT_FALSE(registry_.stop(id));
  EXPECT_EQ(read_log_file(victim), "keep\n");
  EXPECT_FALSE(registry_.write_output(id, chunk("y\n"), true)) << "an ended log fails only once";
  EXPECT_EQ(read_log_file(victim), "keep\n");
}

// A real full disk: a small tmpfs over the log folder, in a mount namespace
// of a child process (skipped where namespaces are not allowed). The write
// that finds no room ends the log and is reported with its file; once there
// is room again nothing more goes into that file, so it cannot go on with a
// hole in it.
TEST_F(SessionLogRegistryTest, FullDiskEndsTheLogAndNamesTheFile) {
  const fs::path folder = dir_->path() / "logs";
  fs::create_directories(folder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
      ::_exit(77);
    }
    auto fail = [](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      ::_exit(1);
    };
    SessionLogRegistry registry;
    const Uuid id = Uuid::v4();
    auto path = registry.start(id, options("web01"));
    if (!path) fail(path.error().message());
    if (registry.write_output(id, chunk("before\n"), true)) fail("a write with room failed");
    {
      std::ofstream filler(folder / "filler", std::ios::binary);
      const std::string block(16 * 1024, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    const auto failure = registry.write_output(id, chunk(std::string(64 * 1024, 'z') + "\n"), true);
    if (!failure) fail("a write on a full disk was not reported");
    if (failure->path != *path) fail("reported " + failure->path.string() + ", not " + path->string());
    if (failure->error.message() != "No space left on device (os error 28)") fail(failure->error.message());
    if (registry.is_logging(id)) fail("the log still runs");

    fs::remove(folder / "filler");
    if (registry.write_output(id, chunk("after\n"), true)) fail("an ended log failed again");
    std::ifstream in(*path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("] before\n") == std::string::npos) fail("the output before is gone");
    if (text.find("after") != std::string::npos) fail("the log went on after the failure");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Queued output touches no file until a pass; one pass is asked for at a
// time; any write or stop of the log first writes what is queued for it.
TEST_F(SessionLogRegistryTest, QueuedOutputKeepsItsOrderUntilAPassWritesIt) {
  const Uuid id = Uuid::v4();
  auto path = registry_.start(id, options("web01"));
  ASSERT_TRUE(path);
  EXPECT_TRUE(registry_.queue_output(id, chunk("one\n"), true)) << "the first chunk asks for a pass";
  EXPECT_FALSE(registry_.queue_output(id, chunk("two\n"), true)) << "a pass is already due";
  EXPECT_FALSE(registry_.queue_output(Uuid::v4(), chunk("not logged\n"), true));
  EXPECT_TRUE(logged_lines(*path).empty());

  registry_.write_queued();
  EXPECT_EQ(logged_lines(*path), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(registry_.queue_output(id, chunk("three\n"), true)) << "the pass is over";
  registry_.write_output(id, chunk("four\n"), true);
  EXPECT_FALSE(registry_.queue_output(id, chunk("five"), true));
  ASSERT_TRUE(registry_.stop(id));
  EXPECT_EQ(logged_lines(*path), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
  registry_.write_queued();  // the pass that was asked for finds nothing left
  EXPECT_EQ(logged_lines(*path), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

// A disk that falls far behind does not take the memory: past the limit,
// output is left out of the log, and the application log says so when it
// starts and how much once the log catches up.
TEST_F(SessionLogRegistryTest, QueuedOutputPastTheLimitIsLeftOutAndReported) {
  const fs::path app_log = application_log();
  if (app_log.empty()) GTEST_SKIP() << "the application log was installed elsewhere";
  const Uuid id = Uuid::v4();
  auto path = registry_.start(id, options("web01"));
  ASSERT_TRUE(path);
  const std::string line(1024 * 1024 - 1, 'x');
  const std::size_t fits = kMaxQueuedLogBytes / (line.size() + 1);
  for (std::size_t i = 0; i < fits; ++i) registry_.queue_output(id, chunk(line + "\n"), true);
  EXPECT_FALSE(registry_.queue_output(id, chunk("left out\n"), true));
  EXPECT_FALSE(registry_.queue_output(id, chunk("also left out\n"), true));
  flush_logging();
  EXPECT_NE(read_log_file(app_log).find("session log for " + id.to_string() +
                                        ": the disk is falling behind; output is left out of the log until it "
                                        "catches up"),
            std::string::npos);

  EXPECT_TRUE(registry_.write_queued().empty());
  EXPECT_TRUE(registry_.queue_output(id, chunk("caught up\n"), true));
  EXPECT_TRUE(registry_.write_queued().empty());
  // The long lines come back cut into pieces; every byte queued is there,
  // and the file shows where the rest is missing.
  auto lines = logged_lines(*path);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "caught up");
  lines.pop_back();
  EXPECT_EQ(lines.back(), "--- 23 bytes of output were not logged: the disk fell behind ---");
  lines.pop_back();
  std::size_t logged = 0;
  for (const std::string& piece : lines) {
    EXPECT_EQ(piece.find_first_not_of('x'), std::string::npos) << piece.substr(0, 40);
    logged += piece.size();
  }
  EXPECT_EQ(logged, fits * line.size());
  flush_logging();
  EXPECT_NE(read_log_file(app_log).find("session log for " + id.to_string() +
                                        ": 23 bytes of output were left out of the log while the disk fell behind"),
            std::string::npos)
      << "the two chunks left out";
}

TEST_F(SessionLogRegistryTest, StartThatCannotCreateTheFolderMakesNoEntry) {
  ASSERT_TRUE(test::write_file(dir_->path() / "logs", "a file, not a folder"));
  const Uuid id = Uuid::v4();
  auto path = registry_.start(id, options("web01"));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), CoreError::Kind::Io);
  EXPECT_FALSE(registry_.is_logging(id));
  EXPECT_TRUE(registry_.logging_sessions().empty());
}

TEST_F(SessionLogRegistryTest, ConcurrentStartsOfOneSessionOpenOneFile) {
  constexpr int kThreads = 8;
  const Uuid id = Uuid::v4();
  std::barrier ready(kThreads);
  std::vector<std::optional<fs::path>> paths(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        auto path = registry_.start(id, options("web01"));
        if (path) paths[i] = *path;
      });
    }
  }
  ASSERT_TRUE(paths[0]);
  for (const auto& path : paths) EXPECT_EQ(path, paths[0]);
  EXPECT_EQ(files_in(paths[0]->parent_path()), std::vector<fs::path>{*paths[0]});
  EXPECT_EQ(registry_.logging_sessions(), std::vector<Uuid>{id});
  registry_.write_output(id, chunk("one\n"), true);
  EXPECT_EQ(logged_lines(*paths[0]), std::vector<std::string>{"one"});
}

TEST_F(SessionLogRegistryTest, ConcurrentOutputOfManySessions) {
  constexpr int kSessions = 4;
  constexpr int kChunks = 200;
  std::vector<Uuid> ids;
  std::vector<fs::path> paths;
  for (int i = 0; i < kSessions; ++i) {
    ids.push_back(Uuid::v4());
    auto path = registry_.start(ids.back(), options("h" + std::to_string(i), "t", 4096));
    ASSERT_TRUE(path);
    paths.push_back(*path);
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kSessions; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < kChunks; ++n) {
          registry_.write_output(ids[i], chunk("line " + std::to_string(n) + "\n"), true);
        }
      });
    }
    threads.emplace_back([&] {
      for (int n = 0; n < kChunks; ++n) (void)registry_.open_paths();
    });
  }
  for (int i = 0; i < kSessions; ++i) {
    ASSERT_TRUE(registry_.stop(ids[i]));
    // Every chunk landed once, in order, across the parts the cap made.
    std::vector<std::string> all;
    fs::path part = paths[i];
    for (int number = 2; fs::exists(part); ++number) {
      const auto lines = logged_lines(part);
      all.insert(all.end(), lines.begin(), lines.end());
      part = paths[i];
      part.replace_extension();
      part += "." + std::to_string(number) + ".log";
    }
    ASSERT_EQ(all.size(), std::size_t{kChunks}) << i;
    for (int n = 0; n < kChunks; ++n) EXPECT_EQ(all[n], "line " + std::to_string(n));
  }
}

}  // namespace
}  // namespace qor
