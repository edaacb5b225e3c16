#include "qor/session/session_log_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-03-07 13:15:03.026 UTC plus `later`.
LogTime at(std::chrono::milliseconds later = 0ms) {
  using namespace std::chrono;
  return sys_days(year(2025) / March / 7) + 13h + 15min + 3s + 26ms + later;
}

// Local time is pinned to a fixed offset, so stamps are known to the test.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* tz) {
    env_.emplace();
    env_->set("TZ", std::string(tz));
    ::tzset();
  }
  ~LocalTimeZone() {
    env_.reset();
    ::tzset();
  }
  LocalTimeZone(const LocalTimeZone&) = delete;
  LocalTimeZone& operator=(const LocalTimeZone&) = delete;

 private:
  std::optional<test::ScopedEnv> env_;
};

std::string read(const fs::path& path) {
  auto text = test::read_file(path);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// The file without its header line.
std::string body(const fs::path& path) {
  const std::string text = read(path);
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::string first_line(const fs::path& path) {
  const std::string text = read(path);
  return text.substr(0, text.find('\n') + 1);
}

class SessionLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = test::TempDir::create("qor-slw");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  SessionLogOptions options(bool raw, std::uint64_t max_bytes = 1ull << 30) const {
    return SessionLogOptions{dir_->path() / "logs", "web01", "deploy", max_bytes, raw};
  }

  std::unique_ptr<SessionLogWriter> open(const SessionLogOptions& opts, LogTime now = at()) {
    auto writer = open_session_log(opts, now);
    EXPECT_TRUE(writer) << writer.error().debug();
    return writer ? std::move(*writer) : nullptr;
  }

  fs::path host_folder() const { return dir_->path() / "logs" / "web01"; }

  LocalTimeZone zone_{"CET-1"};
  std::optional<test::TempDir> dir_;
};

TEST_F(SessionLogWriterTest, StampsAndHeaderUseLocalTimeWithItsOffset) {
  struct Case {
    const char* tz;
    LogTime time;
    const char* file_stamp;
    const char* line_stamp;
    const char* header;
  };
  const Case cases[] = {
      {"CET-1", at(), "2025-03-07_141503", "2025-03-07 14:15:03.026",
       "# Qorvane session log: deploy, started 2025-03-07 14:15:03 +01:00 (plain text)\n"},
      {"XST+3:30", at(), "2025-03-07_094503", "2025-03-07 09:45:03.026",
       "# Qorvane session log: deploy, started 2025-03-07 09:45:03 -03:30 (plain text)\n"},
      {"UTC0", at(-21ms), "2025-03-07_131503", "2025-03-07 13:15:03.005",
       "# Qorvane session log: deploy, started 2025-03-07 13:15:03 +00:00 (plain text)\n"},
      {"UTC0", at(-26ms + 999ms), "2025-03-07_131503", "2025-03-07 13:15:03.999",
       "# Qorvane session log: deploy, started 2025-03-07 13:15:03 +00:00 (plain text)\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    LocalTimeZone zone(c.tz);
    EXPECT_EQ(log_file_stamp(c.time), c.file_stamp) << c.tz;
    EXPECT_EQ(log_line_stamp(c.time), c.line_stamp) << c.tz;
    SessionLogOptions opts = options(false);
    opts.host_name = "h" + std::to_string(round++);
    auto writer = open(opts, c.time);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->current_path().filename(), std::string(c.file_stamp) + ".log");
    EXPECT_EQ(read(writer->current_path()), c.header) << c.tz;
  }
}

TEST(SessionLogFolderName, HostNamesGiveSafeFolderNames) {
  struct Case {
    std::string host;
    std::string folder;
  };
  const Case cases[] = {
      {"  web01 \t", "web01"},
      {"a/b:c", "a_b_c"},
      {"...hidden", "hidden"},
      {"._.x", "_.x"},
      {"", "host"},
      {" \u00a0\t ", "host"},
      {"...", "host"},
      {std::string(70, 'q'), std::string(64, 'q')},
      {std::string(63, 'q') + "\u00e9\u00e9", std::string(63, 'q') + "\u00e9"},
      {"db-1.prod_eu", "db-1.prod_eu"},
      {"\u00fcml\u00e4ut \u65e5\u672c \u0663", "\u00fcml\u00e4ut_\u65e5\u672c_\u0663"},
      {"..\\..\\etc", "_.._etc"},
      {"a\xff" "b", "a_b"},
      {"x\u2603y", "x_y"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_folder_name(c.host), c.folder) << c.host;
}

TEST_F(SessionLogWriterTest, SameSecondLogsTakeNumberedNamesUpTo999) {
  auto first = open(options(false));
  auto second = open(options(true));
  ASSERT_TRUE(first && second);
  const std::string stamp = "2025-03-07_141503";
  EXPECT_EQ(first->current_path(), host_folder() / (stamp + ".log"));
  EXPECT_EQ(second->current_path(), host_folder() / (stamp + "-2.log"));
  EXPECT_EQ(first_line(second->current_path()),
            "# Qorvane session log: deploy, started 2025-03-07 14:15:03 +01:00 (raw output)\n");

  for (int n = 3; n <= 998; ++n) {
    ASSERT_TRUE(test::write_file(host_folder() / (stamp + "-" + std::to_string(n) + ".log"), "taken"));
  }
  // A dangling link takes its name too.
  fs::create_symlink(dir_->path() / "nowhere", host_folder() / (stamp + "-999.log"));
  auto full = open_session_log(options(false), at());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "too many logs in the same second");

  fs::remove(host_folder() / (stamp + "-999.log"));
  auto last = open(options(false));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->current_path().filename(), stamp + "-999.log");
  // The next second starts over.
  auto later = open(options(false), at(1s));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->current_path().filename(), "2025-03-07_141504.log");
}

TEST_F(SessionLogWriterTest, FoldersArePrivateAndFilesOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  SessionLogOptions opts = options(false);
  opts.folder = dir_->path() / "deep" / "logs";
  auto writer = open(opts);
  ::umask(old_mask);
  ASSERT_TRUE(writer);
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(dir_->path() / "deep"), fs::perms(0700));
  EXPECT_EQ(mode(opts.folder), fs::perms(0700));
  EXPECT_EQ(mode(opts.folder / "web01"), fs::perms(0700));
  EXPECT_EQ(mode(writer->current_path()), fs::perms(0600));
}

TEST_F(SessionLogWriterTest, HostFolderThatCannotBeMadeFailsTheOpen) {
  ASSERT_TRUE(test::write_file(dir_->path() / "logs", "a file, not a folder"));
  auto writer = open_session_log(options(false), at());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind(), CoreError::Kind::Io);
}

TEST_F(SessionLogWriterTest, PlainTextDropsControlsAndEscapeSequences) {
  struct Case {
    std::vector<std::string> chunks;
    std::string lines;  // expected, one per line, without stamps
  };
  const Case cases[] = {
      {{"abc\bd\r\n"}, "abd\n"},
      {{"10%\r50%\r100%\n"}, "100%\n"},
      {{"abc\r\n"}, "abc\n"},
      {{"\x1b[1;31mred\x1b[0m\n"}, "red\n"},
      {{"\x1b]0;user@web01: ~\x07$ \n"}, "$ \n"},
      {{"\x1b]0;title\x1b\\ok\n"}, "ok\n"},
      {{"\x1b]8;;http://x\x1b[31mv\n"}, "v\n"},
      {{"a\x1b[3", "1mb\n"}, "ab\n"},
      {{"\x1b]0;ti", "tle\x1b", "\\z\n"}, "z\n"},
      {{"a\x1b", "[0m", "b\n"}, "ab\n"},
      {{"\n"}, "\n"},
      {{"a\tb\n"}, "a\tb\n"},
      {{"a\x01\x07\x0b\x0c\x7f\x1f" "b\n"}, "ab\n"},
      {{"x\u00e9\bz\n"}, "xz\n"},
      {{"\u65e5\u672c\b\b\bq\n"}, "q\n"},
      {{"a\xff" "b\xc3\n"}, "a\ufffd" "b\ufffd\n"},
      {{"\x1bPq#0;2\x1b\\k\n"}, "k\n"},
      {{"\x1bPab\x1bxcd\x07k\n"}, "k\n"},
      {{"\x1b_app\x1b", "\\s\n"}, "s\n"},
      {{"\x1b(Bz\n"}, "z\n"},
      {{"\x1b#8y\n"}, "y\n"},
      {{"\x1b", " ", "Fw\n"}, "w\n"},
      {{"\x1b" "7w\x1b" "8\n"}, "w\n"},
      {{"\x1b[12\x1b[0mu\n"}, "u\n"},
      {{"one\ntwo\r\n\nthree\n"}, "one\ntwo\n\nthree\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SessionLogOptions opts = options(false);
    opts.host_name = "plain" + std::to_string(round++);
    auto writer = open(opts);
    ASSERT_TRUE(writer);
    for (const std::string& chunk : c.chunks) ASSERT_TRUE(writer->write(chunk, true, at(1s)));
    std::string expected;
    for (std::size_t start = 0; start < c.lines.size();) {
      const std::size_t end = c.lines.find('\n', start);
      expected += "[2025-03-07 14:15:04.026] " + c.lines.substr(start, end + 1 - start);
      start = end + 1;
    }
    EXPECT_EQ(body(writer->current_path()), expected) << testing::PrintToString(c.chunks);
  }
}

TEST_F(SessionLogWriterTest, PlainLineKeepsTheStampOfItsFirstCharacter) {
  auto writer = open(options(false));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write("hel", true, at(1s)));
  // Nothing is written until the line ends.
  EXPECT_EQ(body(writer->current_path()), "");
  ASSERT_TRUE(writer->write("lo\nne", true, at(2s)));
  ASSERT_TRUE(writer->write("xt\n\n", true, at(3s)));
  ASSERT_TRUE(writer->write("50%\r", true, at(4s)));
  ASSERT_TRUE(writer->write("99%\rtail", true, at(5s)));
  writer->close(at(6s));
  EXPECT_EQ(body(writer->current_path()),
            "[2025-03-07 14:15:04.026] hello\n"
            "[2025-03-07 14:15:05.026] next\n"
            "[2025-03-07 14:15:06.026] \n"
            "[2025-03-07 14:15:08.026] tail\n");
}

TEST_F(SessionLogWriterTest, LongPlainLineIsCutAt64KiB) {
  struct Case {
    std::vector<std::size_t> chunk_sizes;  // chunk i arrives at second i + 1
    std::string rest_stamp;                // where the remainder's first byte arrived
  };
  const Case cases[] = {
      {{70'000}, "[2025-03-07 14:15:04.026] "},
      {{40'000, 30'000}, "[2025-03-07 14:15:05.026] "},
      {{65'535, 1, 4'464}, "[2025-03-07 14:15:06.026] "},
  };
  int round = 0;
  for (const Case& c : cases) {
    SessionLogOptions opts = options(false);
    opts.host_name = "long" + std::to_string(round++);
    auto writer = open(opts);
    ASSERT_TRUE(writer);
    for (std::size_t i = 0; i < c.chunk_sizes.size(); ++i) {
      ASSERT_TRUE(writer->write(std::string(c.chunk_sizes[i], 'x'), true, at(std::chrono::seconds(i + 1))));
    }
    ASSERT_TRUE(writer->write("\n", true, at(10s)));
    const std::string expected = "[2025-03-07 14:15:04.026] " + std::string(65'536, 'x') + "\n" + c.rest_stamp +
                                 std::string(4'464, 'x') + "\n";
    // Compared without printing 70,000 bytes on failure.
    EXPECT_TRUE(body(writer->current_path()) == expected) << c.chunk_sizes.size();
  }
}

TEST_F(SessionLogWriterTest, RawModeKeepsBytesAndStampsEveryLine) {
  auto writer = open(options(true));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write("a\nb", true, at(1s)));
  ASSERT_TRUE(writer->write("c\r\n\x1b[31mx\x08y", true, at(2s)));
  ASSERT_TRUE(writer->write("\n", true, at(3s)));
  ASSERT_TRUE(writer->write("z", true, at(4s)));
  writer->close(at(5s));
  EXPECT_EQ(read(writer->current_path()),
            "# Qorvane session log: deploy, started 2025-03-07 14:15:03 +01:00 (raw output)\n"
            "[2025-03-07 14:15:04.026] a\n"
            "[2025-03-07 14:15:04.026] bc\r\n"
            "[2025-03-07 14:15:05.026] \x1b[31mx\x08y\n"
            "[2025-03-07 14:15:07.026] z\n");
}

TEST_F(SessionLogWriterTest, LockedOutputIsSkippedWithOneNote) {
  for (const bool raw : {false, true}) {
    SessionLogOptions opts = options(raw);
    opts.host_name = raw ? "raw" : "plain";
    auto writer = open(opts);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("before\npar", true, at(1s)));
    const std::string before = read(writer->current_path());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->write("secret\n", false, at(2s)));
    EXPECT_EQ(read(writer->current_path()), before);
    ASSERT_TRUE(writer->write("tial\n", true, at(3s)));
    ASSERT_TRUE(writer->write("after\n", true, at(4s)));
    const std::string note =
        "[2025-03-07 14:15:06.026] --- output shown while the vault was locked was not logged ---\n";
    const std::string expected =
        raw ? "[2025-03-07 14:15:04.026] before\n[2025-03-07 14:15:04.026] par" + note +
                  "tial\n[2025-03-07 14:15:07.026] after\n"
            : "[2025-03-07 14:15:04.026] before\n" + note +
                  "[2025-03-07 14:15:04.026] partial\n[2025-03-07 14:15:07.026] after\n";
    EXPECT_EQ(body(writer->current_path()), expected) << raw;
  }
}

TEST_F(SessionLogWriterTest, FullPartGoesOnInTheNextFile) {
  constexpr std::uint64_t kCap = 1'048'576;
  auto writer = open(options(true, kCap));
  ASSERT_TRUE(writer);
  const fs::path first = writer->current_path();
  const std::string chunk = std::string(32'000, 'r') + "\n";
  const std::string stamped = "[2025-03-07 14:15:04.026] " + chunk;
  int chunks = 0;
  while (writer->current_path() == first) {
    ASSERT_TRUE(writer->write(chunk, true, at(1s)));
    ASSERT_LT(++chunks, 100);
  }
  const fs::path second = host_folder() / "2025-03-07_141503.2.log";
  EXPECT_EQ(writer->current_path(), second);
  const std::uintmax_t first_size = fs::file_size(first);
  EXPECT_GE(first_size, kCap);
  EXPECT_LT(first_size, kCap + stamped.size());
  EXPECT_EQ(read(second), "# Qorvane session log: deploy, part 2 (continued 2025-03-07 14:15:04 +01:00)\n" + stamped);
  // Every chunk landed whole in one part or the other.
  std::string all = body(first) + body(second);
  std::string expected;
  for (int i = 0; i < chunks; ++i) expected += stamped;
  EXPECT_EQ(all, expected);
}

TEST_F(SessionLogWriterTest, ContinuedPartAppendsToAnExistingFile) {
  auto writer = open(options(false, 1));
  ASSERT_TRUE(writer);
  const fs::path second = host_folder() / "2025-03-07_141503.2.log";
  ASSERT_TRUE(test::write_file(second, "earlier\n"));
  ASSERT_TRUE(writer->write("x\n", true, at(1s)));
  ASSERT_TRUE(writer->write("y\n", true, at(2s)));
  EXPECT_EQ(read(second),
            "earlier\n# Qorvane session log: deploy, part 2 (continued 2025-03-07 14:15:04 +01:00)\n"
            "[2025-03-07 14:15:04.026] x\n");
  EXPECT_EQ(writer->current_path(), host_folder() / "2025-03-07_141503.3.log");
  EXPECT_EQ(read(writer->current_path()),
            "# Qorvane session log: deploy, part 3 (continued 2025-03-07 14:15:05 +01:00)\n"
            "[2025-03-07 14:15:05.026] y\n");
}

TEST_F(SessionLogWriterTest, LinkPlantedAtThePartPathIsNotFollowed) {
  auto writer = open(options(false, 1));
  ASSERT_TRUE(writer);
  const fs::path victim = dir_->path() / "victim";
  ASSERT_TRUE(test::write_file(victim, "keep\n"));
  fs::create_symlink(victim, host_folder() / "2025-03-07_141503.2.log");
  auto written = writer->write("x\n", true, at(1s));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(read(victim), "keep\n");
  // The full part was closed before the new one failed: the log is over.
  auto again = writer->write("y\n", true, at(2s));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the log file is closed");
}

TEST_F(SessionLogWriterTest, ClosedLogRefusesFurtherOutput) {
  auto writer = open(options(false));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write("last words", true, at(1s)));
  writer->close(at(2s));
  EXPECT_EQ(body(writer->current_path()), "[2025-03-07 14:15:04.026] last words\n");
  auto written = writer->write("more\n", true, at(3s));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "the log file is closed");
  EXPECT_EQ(writer->current_path(), host_folder() / "2025-03-07_141503.log");
}

}  // namespace
}  // namespace qor
