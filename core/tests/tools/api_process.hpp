#pragma once

// The qor-api binary as the end-to-end tests drive it: started on a data
// folder with its standard input and output on named pipes, so that a test
// writes request lines one at a time and reads each output line as it comes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qor::api_e2e {

using namespace std::chrono_literals;

class ApiProcess {
 public:
  // A folder that the tool alone sees as a small disk of its own: a tmpfs
  // of `size` ("2m") mounted there in a private mount namespace, so that a
  // test can fill this computer's disk under the tool. The test reads what
  // the tool wrote there through /proc/<pid>/root.
  struct SmallDisk {
    std::filesystem::path folder;
    std::string size;
  };
  // Starts the tool with its pipes and its error log in `work` (a folder of
  // its own per process), the environment changed by `env`.
  static tl::expected<ApiProcess, std::string> start(const std::filesystem::path& work, const test::EnvChanges& env,
                                                     const std::optional<SmallDisk>& small_disk = std::nullopt);

  ApiProcess(ApiProcess&& other) noexcept;
  ApiProcess& operator=(ApiProcess&&) = delete;
  ~ApiProcess();

  // Writes one line (the line break is added).
  void send(std::string_view line);
  // Ends standard input.
  void close_input();
  // The next whole output line; none at the end of the output or when
  // nothing came within `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 60s);
  // The exit code once the process has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s);
  // What the tool wrote to standard error.
  std::string error_text() const;
  // The tool's process id, for tests that look at the running process.
  pid_t pid() const { return process_.pid(); }
  // Notes an event line the session read, for the waits that watch the tool.
  void noted_event(const std::string& line);

 private:
  // What the tests' waits watch of a running tool: the events it printed
  // (read, or waiting in the pipe) and its error output.
  class Watch;

  ApiProcess(test::Process process, std::filesystem::path work, int in, int out);

  test::Process process_;
  std::filesystem::path work_;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;  // bytes read after the last whole line
  std::unique_ptr<Watch> watch_;
};

// One request answered: the reply line and the events printed after the
// previous reply and before this one.
struct Exchange {
  nlohmann::json reply;
  std::vector<nlohmann::json> events;
  std::vector<std::string> event_names() const;
};

// Requests one at a time, each with a fresh numeric id, as a test talks to
// the engine.
class ApiSession {
 public:
  explicit ApiSession(ApiProcess process) : process_(std::move(process)) {}

  // Sends {"id": <next id>, "command": <command>} and reads up to its
  // reply. A missing or foreign reply fails the test and gives an empty
  // exchange.
  Exchange call(std::string_view command);
  // Ends the input and expects an orderly exit with nothing left to print.
  // An engine that still works on its own (a sync pair's watcher starting a
  // scan) may report events after the last reply, whenever that work
  // happens: `events_may_follow` lets those through; anything else still
  // fails.
  void finish(bool events_may_follow = false);

  ApiProcess& process() { return process_; }

 private:
  // Reads lines until the reply with this id.
  Exchange read_until_reply(const nlohmann::json& id);

  ApiProcess process_;
  int next_id_ = 1;
};

// A private data folder and home folder for the tool.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the tool on the data folder, with HOME set to the home folder.
  // Each run gets a work folder of its own for its pipes, named `run`.
  // None (and a test failure) when it cannot start.
  // `extra` changes the environment further.
  std::optional<ApiSession> start(const std::string& run = "run", const test::EnvChanges& extra = {});

  // A key made by ssh-keygen; the test fails when it cannot be made.
  static test::KeyPair key(const std::string& type) {
    auto made = test::make_key(test::KeyOptions{.type = type});
    EXPECT_TRUE(made) << made.error();
    return made ? *made : test::KeyPair{};
  }

  // The Base64 field of a key's public line.
  static std::string blob(const test::KeyPair& key) {
    const std::string& line = key.public_text;
    const auto start = line.find(' ') + 1;
    return line.substr(start, line.find_first_of(" \n", start) - start);
  }

  std::optional<test::TempDir> temp_;
  std::filesystem::path data_;
  std::filesystem::path home_;
  // Given to the tools start() starts from then on.
  std::optional<ApiProcess::SmallDisk> small_disk_;
};

}  // namespace qor::api_e2e
