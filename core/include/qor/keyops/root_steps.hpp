#pragma once

// Scripts run as root on a POSIX host over a connection that is already
// open: how this login gets root (none for root itself, sudo without a
// password, or sudo with the stored password or one the user types), and
// one script run that way.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/remote/runner.hpp"

namespace qor {

class PromptRegistry;

struct RootStep {
  RemoteTarget target;  // the login, on the connection a lease keeps open
  std::string host_name;
  std::shared_ptr<PromptRegistry> prompts;
  SudoMode sudo;  // settled by sudo_prompt_step
};

// Settles `step.sudo`: the stored password once, then sudo without a
// password, then up to three typed passwords. A typed password stays in
// the step for the rest of the operation and is stored nowhere.
asio::awaitable<tl::expected<void, CoreError>> sudo_prompt_step(RootStep& step, std::optional<SecretBuffer> stored);

// The run's output whatever its exit status; 60 seconds at most.
asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_script_with_sudo(const RootStep& step, std::string script);

}  // namespace qor
