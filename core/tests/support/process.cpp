#include "support/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace qor::test {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the child needs is built before vfork(): the child borrows our
// memory until exec and may only make system calls. vfork rather than fork
// because copying the page tables of a sanitizer build costs ~20 ms a child.
struct ExecImage {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  void seal() {
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

std::string resolve_executable(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

std::vector<std::string> build_env(const EnvChanges& changes, bool clear) {
  std::map<std::string, std::string> vars;
  if (!clear) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text(*entry);
      auto eq = text.find('=');
      if (eq == std::string::npos) continue;
      vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

ExecImage make_image(const std::vector<std::string>& argv, const EnvChanges& env, bool clear_env) {
  ExecImage image;
  image.path = resolve_executable(argv.at(0));
  image.args = argv;
  image.env = build_env(env, clear_env);
  image.seal();
  return image;
}

// Runs in the child after vfork(): only system calls from here on.
[[noreturn]] void exec_child(const ExecImage& image, int in_fd, int out_fd, int err_fd, pid_t parent) {
  // A crashed or killed test must not leave servers behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // Handlers belong to the parent and the parent ignores SIGPIPE; the program
  // gets the default for every signal, and only then may signals arrive.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
  // Sockets of other fixtures (the relay's, for one) must not live on in a
  // server that outlasts them.
  ::close_range(3, ~0U, 0);
  ::execve(image.path.c_str(), image.argv.data(), image.envp.data());
  static const char message[] = "exec failed\n";
  [[maybe_unused]] auto n = ::write(2, message, sizeof message - 1);
  ::_exit(127);
}

// Signals stay blocked around vfork() so that no handler of ours runs in the
// child while it borrows our memory.
pid_t spawn_child(const ExecImage& image, int in_fd, int out_fd, int err_fd) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t parent = ::getpid();
  pid_t pid = ::vfork();
  if (pid == 0) exec_child(image, in_fd, out_fd, err_fd, parent);
  int saved_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return pid;
}

// A child that exits before reading all its input must not kill the test
// with SIGPIPE; the write then fails with EPIPE instead.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct ProcInfo {
  pid_t ppid = 0;
  bool zombie = false;
};

std::optional<ProcInfo> read_proc(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name may hold spaces and parentheses; fields resume after
  // the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  ProcInfo info;
  if (!(fields >> state >> info.ppid)) return std::nullopt;
  info.zombie = state == "Z" || state == "X";
  return info;
}

// The root and its living descendants (zombies left out).
std::vector<pid_t> collect_tree(pid_t root) {
  std::multimap<pid_t, std::pair<pid_t, bool>> children;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (auto info = read_proc(static_cast<pid_t>(pid))) {
        children.emplace(info->ppid, std::pair{static_cast<pid_t>(pid), info->zombie});
      }
    }
    ::closedir(dir);
  }
  std::vector<pid_t> tree;
  auto root_info = read_proc(root);
  if (!root_info || root_info->zombie) return tree;
  tree.push_back(root);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) {
      if (!it->second.second) tree.push_back(it->second.first);
    }
  }
  return tree;
}

void kill_all(pid_t root) {
  // Freeze every process first, so that none forks a new one or dies and
  // orphans its children out of reach while the tree is collected; then kill
  // them all.
  std::set<pid_t> frozen;
  for (int round = 0; round < 100; ++round) {
    bool grew = false;
    for (pid_t pid : collect_tree(root)) {
      if (frozen.insert(pid).second) {
        ::kill(pid, SIGSTOP);
        grew = true;
      }
    }
    if (!grew) break;
  }
  for (pid_t pid : frozen) ::kill(pid, SIGKILL);
  // Descendants are orphaned as their parents die and are reaped by init (or
  // whichever subreaper the machine has); a zombie counts as gone.
  for (pid_t pid : frozen) {
    if (pid != root) wait_until([pid] { return process_gone(pid); }, std::chrono::milliseconds(2000));
  }
}

}  // namespace

std::string CommandResult::describe() const {
  std::ostringstream text;
  text << "exit code " << exit_code << (timed_out ? " (timed out)" : "") << "\n--- stdout ---\n"
       << out << "\n--- stderr ---\n"
       << err;
  return text.str();
}

std::vector<pid_t> process_tree(pid_t root) { return collect_tree(root); }

bool set_descriptor_limit(pid_t pid, std::uint64_t limit) {
  rlimit value{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &value) != 0) return false;
  value.rlim_cur = static_cast<rlim_t>(limit);
  return ::prlimit(pid, RLIMIT_NOFILE, &value, nullptr) == 0;
}

std::optional<std::size_t> open_descriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return std::nullopt;
  std::size_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    ++count;
  }
  return count;
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto info = read_proc(pid);
  return !info || info->zombie;
}

namespace {

std::mutex watches_mutex;
std::vector<WaitWatch*> watches;

std::vector<std::uint64_t> watched_marks() {
  std::lock_guard lock(watches_mutex);
  std::vector<std::uint64_t> marks;
  for (WaitWatch* watch : watches) marks.push_back(watch->mark());
  return marks;
}

}  // namespace

void watch_waits(WaitWatch* watch) {
  std::lock_guard lock(watches_mutex);
  watches.push_back(watch);
}

void unwatch_waits(WaitWatch* watch) {
  std::lock_guard lock(watches_mutex);
  std::erase(watches, watch);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const auto ceiling = start + std::max<std::chrono::milliseconds>(limit, kWaitCeiling);
  auto quiet_until = start + limit;
  auto marks = watched_marks();
  auto next_look = start + std::chrono::milliseconds(250);
  auto pause = std::chrono::microseconds(500);
  while (true) {
    if (condition()) return true;
    auto now = Clock::now();
    if (now >= next_look) {
      if (auto now_marks = watched_marks(); now_marks != marks) {
        marks = std::move(now_marks);
        quiet_until = Clock::now() + limit;
      }
      now = Clock::now();
      next_look = now + std::chrono::milliseconds(250);
    }
    if (now >= std::min(quiet_until, ceiling)) break;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
  std::lock_guard lock(watches_mutex);
  if (!watches.empty()) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cerr << "a wait gave up after " << waited.count() << " ms ("
              << (Clock::now() >= ceiling ? "still moving at the ceiling" : "nothing moved for its bound")
              << "); what the watched programs showed:\n";
    for (WaitWatch* watch : watches) std::cerr << watch->state();
  }
  return false;
}

CommandResult run_command(const std::vector<std::string>& argv, const RunOptions& options) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "empty command";
    return result;
  }
  ignore_sigpipe();
  ExecImage image = make_image(argv, options.env, options.clear_env);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return result;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return result;
  }
  pid_t pid = spawn_child(image, in_pipe[0], out_pipe[1], err_pipe[1]);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) ::close(fd);
    result.err = std::string("vfork: ") + std::strerror(errno);
    return result;
  }

  int in_fd = in_pipe[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  auto deadline = Clock::now() + options.timeout;
  std::optional<Clock::time_point> drain_deadline;
  int status = 0;
  bool exited = false;
  char buffer[65536];

  while (out_fd >= 0 || err_fd >= 0 || !exited) {
    auto now = Clock::now();
    if (!result.timed_out && now >= deadline) {
      result.timed_out = true;
      kill_all(pid);
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // Output still open after the child is gone belongs to something it
      // left behind; take what comes soon and stop.
      drain_deadline = Clock::now() + std::chrono::milliseconds(500);
    }
    if (drain_deadline && Clock::now() >= *drain_deadline) break;
    std::vector<pollfd> fds;
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    // With no pipe left open only the exit is awaited: check often.
    ::poll(fds.data(), fds.size(), fds.empty() ? 1 : 20);
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t n = ::write(in_fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        (p.fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(p.fd);
        (p.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (!exited) {
    kill_all(pid);
    ::waitpid(pid, &status, 0);
  }
  result.exit_code = decode_status(status);
  return result;
}

tl::expected<Process, std::string> Process::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return tl::make_unexpected(std::string("empty command"));
  ExecImage image = make_image(argv, options.env, false);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return tl::make_unexpected(std::string("open /dev/null: ") + std::strerror(errno));
  int log_fd = null_fd;
  if (!options.log.empty()) {
    log_fd = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) {
      ::close(null_fd);
      return tl::make_unexpected("open " + options.log.string() + ": " + std::strerror(errno));
    }
  }
  pid_t pid = spawn_child(image, null_fd, log_fd, log_fd);
  int fork_errno = errno;
  ::close(null_fd);
  if (log_fd != null_fd) ::close(log_fd);
  if (pid < 0) return tl::make_unexpected(std::string("vfork: ") + std::strerror(fork_errno));
  Process process;
  process.pid_ = pid;
  return process;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), exit_code_(other.exit_code_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    kill_tree();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Process::~Process() { kill_tree(); }

bool Process::running() {
  if (pid_ < 0 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    exit_code_ = decode_status(status);
    return false;
  }
  return true;
}

void Process::kill_tree() {
  if (pid_ < 0) return;
  if (!reaped_) {
    kill_all(pid_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) exit_code_ = decode_status(status);
    reaped_ = true;
  }
  pid_ = -1;
}

}  // namespace qor::test
