#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

TEST(RunCommand, ReportsExitOutputAndInput) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    RunOptions options;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"exit code", {"sh", "-c", "exit 3"}, {}, 3, "", ""},
      {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, {}, 128 + 15, "", ""},
      {"streams apart", {"sh", "-c", "echo out; echo err >&2"}, {}, 0, "out\n", "err\n"},
      {"input", {"cat"}, {.input = "line one\nline two"}, 0, "line one\nline two", ""},
      // The child exits without reading: the writer must not die of SIGPIPE.
      {"unread input", {"true"}, {.input = std::string(1 << 20, 'x')}, 0, "", ""},
      {"missing program", {"/nonexistent/qor-no-such-program"}, {}, 127, "", "exec failed\n"},
      {"set and unset", {"sh", "-c", "echo \"$QOR_A-${HOME:-none}\""},
       {.env = {{"QOR_A", "a"}, {"HOME", std::nullopt}}}, 0, "a-none\n", ""},
      {"clean environment", {"/usr/bin/env"}, {.env = {{"ONLY", "1"}}, .clear_env = true}, 0, "ONLY=1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_command(c.argv, c.options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.describe();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(RunCommand, TimeoutKillsTheWholeTree) {
  auto start = std::chrono::steady_clock::now();
  auto result = run_command({"sh", "-c", "sleep 60 & echo $!; wait"}, {.timeout = 300ms});
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(result.out.empty()) << result.describe();
  pid_t background = std::stoi(result.out);
  EXPECT_TRUE(wait_until([&] { return process_gone(background); }, 60s));
}

TEST(Process, KillTreeEndsDescendantsThatLeftTheGroup) {
  auto process = Process::spawn({"sh", "-c", "setsid sleep 60 & sleep 60 & wait"});
  ASSERT_TRUE(process) << process.error();
  std::vector<pid_t> tree;
  ASSERT_TRUE(wait_until(
      [&] {
        tree = process_tree(process->pid());
        return tree.size() == 3;
      },
      5s));
  EXPECT_TRUE(process->running());
  process->kill_tree();
  for (pid_t pid : tree) EXPECT_TRUE(process_gone(pid)) << pid;
}

}  // namespace
}  // namespace qor::test
