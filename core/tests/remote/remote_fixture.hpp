#pragma once

// One sandbox host per test binary with the accounts the runner's tests
// need: login shells bash and dash, sudo with and without a password, sudo
// that wants a terminal, an account outside sudoers. Runs go through the
// real pool with a manual clock, so time limits pass only when a test says.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "qor/remote/runner.hpp"
#include "ssh/ssh_fixture.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {

inline constexpr const char* kSudoPassword = "s3cret pw";

struct RemoteSandbox {
  std::optional<SandboxHost> host;
  std::string failure;
};

// Made on first use; sandboxes unavailable leave `host` empty.
RemoteSandbox& remote_sandbox();

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    auto& sandbox = remote_sandbox();
    ASSERT_TRUE(sandbox.host) << sandbox.failure;
    env.trust(sandbox.host->endpoint());
  }
  SandboxHost& host() { return *remote_sandbox().host; }
  // Pooled per label: each account gets its own connection unless a test
  // names the label.
  RemoteTarget target(const std::string& user, std::string label = {}) {
    if (label.empty()) label = user + "@sandbox";
    return RemoteTarget{env.pool, env.context, spec_for(host().endpoint(user), std::move(label))};
  }
  RemoteResult<RemoteOutput> run(const std::string& user, RemoteCommand command) {
    return env.run(run_remote_command(target(user), std::move(command)));
  }

  SshEnv env;
};

inline RemoteCommand shell(std::string text, SudoMode sudo = SudoMode::none()) {
  RemoteCommand command;
  command.command = std::move(text);
  command.sudo = std::move(sudo);
  return command;
}

inline std::string error_of(const RemoteResult<RemoteOutput>& result) {
  return result ? "(ran, status " + (result->exit_status ? std::to_string(*result->exit_status) : "none") + ")"
                : result.error().message();
}

}  // namespace qor::test
