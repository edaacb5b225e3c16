#include "platform/crash_trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace qor::desktop {
namespace {

TEST(CrashTraceTest, TheLineSaysWhenWhichSignalAndWhere) {
  struct Case {
    std::int64_t micros;
    int signal;
    std::uintptr_t address;
    std::string_view line;
  };
  const Case cases[] = {
      {1735689600123456, SIGSEGV, 0xfffffffffffffff7,
       "2025-01-01T00:00:00.123456Z ERROR qor::desktop: the program ended on signal 11 (SIGSEGV) at address "
       "0xfffffffffffffff7\n"},
      {951868799000001, SIGBUS, 0x800000007,
       "2000-02-29T23:59:59.000001Z ERROR qor::desktop: the program ended on signal 7 (SIGBUS) at address 0x800000007\n"},
      {0, SIGABRT, 0, "1970-01-01T00:00:00.000000Z ERROR qor::desktop: the program ended on signal 6 (SIGABRT)\n"},
  };
  for (const auto& c : cases) {
    char line[256];
    const std::size_t n =
        format_fatal_signal_line(line, sizeof line, c.micros, c.signal, reinterpret_cast<const void*>(c.address));
    EXPECT_EQ(std::string_view(line, n), c.line);
  }
  // A buffer too small for the line still ends it.
  char small[16];
  EXPECT_EQ(std::string_view(small, format_fatal_signal_line(small, sizeof small, 0, SIGSEGV, nullptr)),
            "1970-01-01T00:0\n");
}

// A child process installs the trace and dies: the log holds the line, and
// the signal still ends the process (the earlier handler or the default
// gets it), so core dumps and the sanitizers' reports are kept.
TEST(CrashTraceTest, ADyingProcessLeavesItsLineAndStillDies) {
  auto dir = test::TempDir::create("qor-crash");
  ASSERT_TRUE(dir) << dir.error();
  struct Case {
    const char* name;
    void (*die)();
    std::string_view expected;
    int signal;
  };
  const Case cases[] = {
      {"fault",
       [] {
         volatile std::uintptr_t where = 8;
         *reinterpret_cast<volatile int*>(where) = 1;
       },
       "the program ended on signal 11 (SIGSEGV) at address 0x8\n", SIGSEGV},
      {"abort", [] { std::abort(); }, "the program ended on signal 6 (SIGABRT)\n", SIGABRT},
  };
  for (const auto& c : cases) {
    const auto log = dir->path() / (std::string(c.name) + ".log");
    std::ofstream(log) << "2025-01-01T00:00:00.000000Z  INFO qor::desktop: starting Qorvane\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!install_crash_trace(log)) ::_exit(3);
      c.die();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Under the address sanitizer its own report ends a fault with exit 1.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
        << c.name << ": status " << status;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    EXPECT_EQ(written.rfind("2025-01-01T00:00:00.000000Z  INFO qor::desktop: starting Qorvane\n", 0), 0u) << written;
    EXPECT_NE(written.find("Z ERROR qor::desktop: " + std::string(c.expected)), std::string::npos) << c.name << ": " << written;
  }
}

}  // namespace
}  // namespace qor::desktop
