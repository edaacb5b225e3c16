#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace qor::test {

// Environment changes for a child: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct RunOptions {
  std::string input;  // written to the child's stdin, which is then closed
  EnvChanges env;
  bool clear_env = false;  // start from an empty environment (before `env`)
  std::chrono::milliseconds timeout{30000};
};

struct CommandResult {
  int exit_code = -1;  // 128 + signal when killed; -1 when it could not start
  std::string out;
  std::string err;
  bool timed_out = false;

  bool ok() const { return exit_code == 0 && !timed_out; }
  // Everything a failed assertion should show.
  std::string describe() const;
};

// Runs a program to completion (bounded by options.timeout, after which it
// and everything it started are killed) and collects its output.
CommandResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

struct SpawnOptions {
  std::filesystem::path log;  // stdout and stderr are appended here; empty: /dev/null
  EnvChanges env;
};

// A background program owned by a fixture. It gets SIGKILL if the thread
// that spawned it ends (so a crashed test leaves no server behind; start
// fixtures from the test's own thread), and kill_tree() (also run by the
// destructor) ends it with every process it started, including those that
// left its process group or session.
class Process {
 public:
  static tl::expected<Process, std::string> spawn(const std::vector<std::string>& argv,
                                                  const SpawnOptions& options = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // False once the program has exited (it is reaped then).
  bool running();
  std::optional<int> exit_code() const { return exit_code_; }
  void kill_tree();

 private:
  Process() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

// The process and its living descendants, found through /proc.
std::vector<pid_t> process_tree(pid_t root);
// True when no such process exists or it is a zombie.
bool process_gone(pid_t pid);
// Sets another process's soft open-file limit; the hard one stays, so the
// limit can be raised again.
bool set_descriptor_limit(pid_t pid, std::uint64_t limit);
// How many descriptors the process has open now; none when it cannot be read.
std::optional<std::size_t> open_descriptors(pid_t pid);
// A program that a test's waits watch, to tell a slow program from a stuck
// one: mark() changes whenever the program visibly did something (printed
// an event, wrote to its log); state() says what it showed last. A watch
// counts for every wait while it is registered.
class WaitWatch {
 public:
  virtual ~WaitWatch() = default;
  virtual std::uint64_t mark() = 0;
  virtual std::string state() = 0;
};
void watch_waits(WaitWatch* watch);
void unwatch_waits(WaitWatch* watch);

// How long a wait goes on at most while a watched program keeps moving.
inline constexpr std::chrono::seconds kWaitCeiling{120};

// Polls condition with short growing pauses until it holds. `limit` is how
// long it goes on while no watched program moves; while one does, it goes
// on, up to kWaitCeiling (or `limit`, when that is longer). A wait that gives
// up with programs watched prints what they showed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace qor::test
