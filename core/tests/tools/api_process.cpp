#include "tools/api_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "support/temp_dir.hpp"

namespace qor::api_e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string system_error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The tool exiting while a test still writes must fail the write, not kill
// the test.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The tool sits beside the test binaries in the build tree.
std::filesystem::path api_binary() {
  static const std::filesystem::path path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / QOR_API_FROM_TESTS).lexically_normal();
  return path;
}

}  // namespace

tl::expected<ApiProcess, std::string> ApiProcess::start(const std::filesystem::path& work,
                                                          const test::EnvChanges& env,
                                                          const std::optional<SmallDisk>& small_disk) {
  ignore_sigpipe();
  const auto in_path = work / "stdin";
  const auto out_path = work / "stdout";
  if (::mkfifo(in_path.c_str(), 0600) != 0) return tl::unexpected(system_error_text("mkfifo stdin"));
  if (::mkfifo(out_path.c_str(), 0600) != 0) return tl::unexpected(system_error_text("mkfifo stdout"));

  // Our end of the output pipe is open before the shell opens its own, so
  // the shell's open does not wait.
  const int out = ::open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (out < 0) return tl::unexpected(system_error_text("open stdout pipe"));

  // The shell opens standard output first, then waits on standard input;
  // once our write end of the input opens, the tool's output is connected
  // too, so an end of the output means the tool closed it.
  std::vector<std::string> command{"/bin/sh", "-c", R"(exec "$0" >"$1" <"$2" 2>>"$3")", api_binary().string(),
                                   out_path.string(), in_path.string(), (work / "stderr").string()};
  if (small_disk) {
    // unshare(1) makes the new namespace's mounts private and execs in
    // place, so the tool keeps the shell's process id.
    command[2] = R"(mount -t tmpfs -o size="$5" qor-small "$4" && exec "$0" >"$1" <"$2" 2>>"$3")";
    command.push_back(small_disk->folder.string());
    command.push_back(small_disk->size);
    command.insert(command.begin(), {"/usr/bin/unshare", "-m"});
  }
  auto process = test::Process::spawn(command, test::SpawnOptions{work / "shell.log", env});
  if (!process) {
    ::close(out);
    return tl::unexpected(process.error());
  }

  int in = -1;
  const auto deadline = SteadyClock::now() + 30s;
  while (in < 0) {
    in = ::open(in_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (in >= 0) break;
    if (errno != ENXIO || !process->running() || SteadyClock::now() > deadline) {
      std::string reason = system_error_text("open stdin pipe");
      ::close(out);
      return tl::unexpected(reason + "\n" + test::read_file(work / "shell.log").value_or(""));
    }
    std::this_thread::sleep_for(2ms);
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  return ApiProcess(std::move(*process), work, in, out);
}

// The events count as movement whether a test has read them yet or they
// still wait in the pipe; the replies to the test's own requests do not,
// since they are read whole within each call, before the next look.
class ApiProcess::Watch final : public test::WaitWatch {
 public:
  Watch(int out, std::filesystem::path error_path) : out_(out), error_path_(std::move(error_path)) {
    test::watch_waits(this);
  }
  ~Watch() override { test::unwatch_waits(this); }

  void noted(const std::string& line) {
    ++events_;
    last_.push_back(line.size() > 300 ? line.substr(0, 300) + "…" : line);
    if (last_.size() > 8) last_.pop_front();
  }

  std::uint64_t mark() override {
    int waiting = 0;
    if (::ioctl(out_, FIONREAD, &waiting) != 0) waiting = 0;
    std::error_code error;
    const auto errors = std::filesystem::file_size(error_path_, error);
    return events_ * 1'000'003 + static_cast<std::uint64_t>(waiting) + (error ? 0 : errors) * 7919;
  }

  std::string state() override {
    std::string text = "  qor-api printed " + std::to_string(events_) + " events so far; the last:\n";
    for (const auto& line : last_) text += "    " + line + "\n";
    const std::string errors = test::read_file(error_path_).value_or("");
    text += "  its standard error ends: " + errors.substr(errors.size() > 1500 ? errors.size() - 1500 : 0) + "\n";
    return text;
  }

 private:
  int out_;
  std::filesystem::path error_path_;
  std::uint64_t events_ = 0;
  std::deque<std::string> last_;
};

ApiProcess::ApiProcess(test::Process process, std::filesystem::path work, int in, int out)
    : process_(std::move(process)),
      work_(std::move(work)),
      in_(in),
      out_(out),
      watch_(std::make_unique<Watch>(out, work_ / "stderr")) {}

ApiProcess::ApiProcess(ApiProcess&& other) noexcept
    : process_(std::move(other.process_)),
      work_(std::move(other.work_)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      pending_(std::move(other.pending_)),
      watch_(std::move(other.watch_)) {}

void ApiProcess::noted_event(const std::string& line) {
  if (watch_) watch_->noted(line);
}

ApiProcess::~ApiProcess() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void ApiProcess::send(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ADD_FAILURE() << system_error_text("write to qor-api") << "\n" << error_text();
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void ApiProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<std::string> ApiProcess::next_line(std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;  // the tool closed its output
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<int> ApiProcess::wait_exit(std::chrono::milliseconds limit) {
  if (!test::wait_until([&] { return !process_.running(); }, limit)) return std::nullopt;
  // The shell execs the tool, so the shell's status is the tool's.
  return process_.exit_code();
}

std::string ApiProcess::error_text() const { return test::read_file(work_ / "stderr").value_or(""); }

std::vector<std::string> Exchange::event_names() const {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.value("event", "<no event key>"));
  return names;
}

Exchange ApiSession::call(std::string_view command) {
  const nlohmann::json id = next_id_++;
  process_.send(R"({"id":)" + id.dump() + R"(,"command":)" + std::string(command) + "}");
  return read_until_reply(id);
}

Exchange ApiSession::read_until_reply(const nlohmann::json& id) {
  Exchange exchange;
  for (;;) {
    auto line = process_.next_line();
    if (!line) {
      ADD_FAILURE() << "no reply for id " << id.dump() << "\n" << process_.error_text();
      return {};
    }
    auto parsed = nlohmann::json::parse(*line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      ADD_FAILURE() << "output line is not a JSON object: " << *line;
      return {};
    }
    if (parsed.contains("event")) {
      process_.noted_event(*line);
      exchange.events.push_back(std::move(parsed));
      continue;
    }
    if (parsed.value("id", nlohmann::json()) != id || !parsed.contains("reply")) {
      ADD_FAILURE() << "expected the reply for id " << id.dump() << ", got " << *line;
      return {};
    }
    exchange.reply = std::move(parsed["reply"]);
    return exchange;
  }
}

void ApiSession::finish(bool events_may_follow) {
  process_.close_input();
  std::vector<std::string> left;
  while (auto line = process_.next_line()) {
    if (events_may_follow) {
      const auto parsed = nlohmann::json::parse(*line, nullptr, false);
      if (parsed.is_object() && parsed.contains("event")) continue;
    }
    left.push_back(*line);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "output after the last reply";
  EXPECT_EQ(process_.wait_exit(), 0) << process_.error_text();
}

}  // namespace qor::api_e2e

namespace qor::api_e2e {

void ToolTest::SetUp() {
  auto temp = test::TempDir::create("qor-api-e2e");
  ASSERT_TRUE(temp) << temp.error();
  temp_.emplace(std::move(*temp));
  data_ = temp_->path() / "data";
  home_ = temp_->path() / "home";
  std::filesystem::create_directories(home_ / ".ssh");
}

std::optional<ApiSession> ToolTest::start(const std::string& run, const test::EnvChanges& extra) {
  const auto work = temp_->path() / run;
  std::filesystem::create_directories(work);
  test::EnvChanges env{{"QOR_DATA_DIR", data_.string()},
                       {"HOME", home_.string()},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       // Edited files go under the test's own folder.
                       {"XDG_RUNTIME_DIR", (temp_->path() / "runtime").string()},
                       // The SSH library's debug lines (several per packet)
                       // would be most of the log and slow every transfer.
                       {"QOR_LOG", "debug,libssh=info"}};
  env.insert(env.end(), extra.begin(), extra.end());
  auto process = ApiProcess::start(work, env, small_disk_);
  if (!process) {
    ADD_FAILURE() << "qor-api did not start: " << process.error();
    return std::nullopt;
  }
  return std::optional<ApiSession>(std::in_place, std::move(*process));
}

}  // namespace qor::api_e2e
