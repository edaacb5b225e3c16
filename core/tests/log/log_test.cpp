#include "qor/log/log.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace qor {
namespace {

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qor-log-XXXXXX").string();
  EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct FilterCase {
  const char* env;  // null: QOR_LOG unset
  const char* target;
  LogLevel expected;
};

TEST(LogFilter, LevelPerTarget) {
  const FilterCase cases[] = {
      {nullptr, "qor::store", LogLevel::info},
      {nullptr, "libssh", LogLevel::warn},
      {"debug", "qor::store", LogLevel::debug},
      {"debug", "libssh", LogLevel::debug},
      {"warn,qor::store=trace", "qor::store", LogLevel::trace},
      {"warn,qor::store=trace", "qor::store::rows", LogLevel::trace},
      // A prefix only counts on a module-path boundary.
      {"warn,qor::store=trace", "qor::storex", LogLevel::warn},
      {"warn,qor::store=trace", "qor::ssh", LogLevel::warn},
      {"qor=error,qor::ssh=debug", "qor::ssh::auth", LogLevel::debug},
      {"qor=error,qor::ssh=debug", "qor::store", LogLevel::error},
      {"qor::ssh=debug,qor=error", "qor::ssh", LogLevel::debug},
      {"qor::ssh=debug", "qor::store", LogLevel::info},
      {" INFO , libssh = TRACE ", "libssh", LogLevel::trace},
      {"off", "qor::store", LogLevel::off},
      {"info,", "qor", LogLevel::info},
      // One bad directive and the whole text falls back to the default.
      {"debug,qor::store=loud", "qor::store", LogLevel::info},
      {"debug,qor::store=loud", "libssh", LogLevel::warn},
      {"verbose", "qor", LogLevel::info},
      {"=debug", "qor", LogLevel::info},
      {"qor store=debug", "qor", LogLevel::info},
      {"", "libssh", LogLevel::warn},
      {"\xff\xfe", "libssh", LogLevel::warn},
      {"debug,qor=\xc3\x28", "qor", LogLevel::info},
  };
  for (const auto& c : cases) {
    LogFilter filter = LogFilter::from_env(c.env);
    EXPECT_EQ(filter.level_for(c.target), c.expected)
        << "QOR_LOG=" << (c.env ? c.env : "<unset>") << " target=" << c.target;
  }
}

TEST(LogFilter, EnabledComparesLevels) {
  LogFilter filter = LogFilter::from_env("warn");
  EXPECT_FALSE(filter.enabled(LogLevel::info, "qor"));
  EXPECT_TRUE(filter.enabled(LogLevel::warn, "qor"));
  EXPECT_TRUE(filter.enabled(LogLevel::error, "qor"));
  EXPECT_FALSE(LogFilter::from_env("off").enabled(LogLevel::error, "qor"));
}

TEST(LogLine, Format) {
  // 2025-03-01T09:15:02.123456Z
  const std::int64_t micros = 1740820502LL * 1'000'000 + 123456;
  EXPECT_EQ(format_log_line(micros, LogLevel::info, "qor::desktop", "starting Qorvane",
                            {{"version", "0.8.1"}}),
            "2025-03-01T09:15:02.123456Z  INFO qor::desktop: starting Qorvane version=\"0.8.1\"");
  EXPECT_EQ(format_log_line(0, LogLevel::error, "t", "m", {}),
            "1970-01-01T00:00:00.000000Z ERROR t: m");
  EXPECT_EQ(format_log_line(micros, LogLevel::trace, "t", "m",
                            {{"n", -3}, {"u", 7u}, {"ok", true}, {"f", 1.0}, {"g", 0.25}}),
            "2025-03-01T09:15:02.123456Z TRACE t: m n=-3 u=7 ok=true f=1.0 g=0.25");
  EXPECT_EQ(format_log_line(micros, LogLevel::warn, "t", "m", {}).substr(27), "  WARN t: m");
  EXPECT_EQ(format_log_line(micros, LogLevel::debug, "t", "m", {}).substr(27), " DEBUG t: m");
}

TEST(LogLine, TextFieldsAreQuotedAndEscaped) {
  EXPECT_EQ(quote_log_text("plain"), "\"plain\"");
  EXPECT_EQ(quote_log_text("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(quote_log_text("a\nb\tc\rd"), "\"a\\nb\\tc\\rd\"");
  EXPECT_EQ(quote_log_text(std::string_view("\x1b[31m\0", 6)), "\"\\u{1b}[31m\\0\"");
  EXPECT_EQ(quote_log_text("h\xc3\xa9"), "\"h\xc3\xa9\"");
}

TEST(LogOutput, AppendsToTheFileAcrossStarts) {
  const auto dir = make_temp_dir();
  const auto logs = dir / "logs";  // created on demand
  {
    auto out = LogOutput::open({logs, "debug", nullptr});
    ASSERT_TRUE(out->to_file());
    out->write(LogLevel::info, "qor::a", "first", {});
    out->write(LogLevel::trace, "qor::a", "filtered out", {});
  }
  {
    auto out = LogOutput::open({logs, nullptr, nullptr});
    out->write(LogLevel::debug, "qor::a", "filtered out", {});
    out->write(LogLevel::warn, "qor::b", "second", {{"path", "/x"}});
  }
  const auto lines = read_lines(logs / "qorvane.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z .*)");
  EXPECT_TRUE(std::regex_match(lines[0], stamp)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("  INFO qor::a: first")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("  WARN qor::b: second path=\"/x\"")) << lines[1];
  std::filesystem::remove_all(dir);
}

TEST(LogOutput, FallsBackToStandardOutput) {
  const auto dir = make_temp_dir();
  // A regular file where the logs folder should be: the log cannot open.
  std::ofstream(dir / "logs") << "not a folder";
  struct Case {
    const char* no_color;
    bool colored;
  };
  for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}}) {
    auto out = LogOutput::open({dir / "logs", nullptr, c.no_color});
    EXPECT_FALSE(out->to_file());
    testing::internal::CaptureStdout();
    out->write(LogLevel::warn, "qor::x", "to stdout", {});
    out->flush();
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("qor::x: to stdout\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\x1b[33m WARN\x1b[0m") != std::string::npos, c.colored) << text;
    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.colored) << text;
  }
  std::filesystem::remove_all(dir);
}

// The process-wide log, the module loggers and the SSH library's messages
// all end up in one file; a second install changes nothing.
TEST(InstalledLog, LoggersAndLibsshReachTheFile) {
  const auto dir = make_temp_dir();
  ASSERT_TRUE(install_logging({dir / "logs", "info,libssh=warn", nullptr}));
  const auto other = make_temp_dir();
  EXPECT_TRUE(install_logging({other / "logs", "trace", nullptr}));

  constexpr Logger log{"qor::test"};
  EXPECT_TRUE(log.enabled(LogLevel::info));
  EXPECT_FALSE(log.enabled(LogLevel::debug));
  log.info("hello", {{"n", 1}});
  log.debug("hidden");

  bridge_libssh_logging();
  _ssh_log(SSH_LOG_WARN, "some_function", "%s", "library warning");
  _ssh_log(SSH_LOG_INFO, "some_function", "%s", "library info");
  flush_logging();

  const auto lines = read_lines(dir / "logs" / "qorvane.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("  INFO qor::test: hello n=1")) << lines[0];
  EXPECT_NE(lines[1].find(" WARN libssh: "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("library warning"), std::string::npos) << lines[1];
  EXPECT_FALSE(std::filesystem::exists(other / "logs" / "qorvane.log"));
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(other);
}

}  // namespace
}  // namespace qor
