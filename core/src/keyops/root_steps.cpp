#include "qor/keyops/root_steps.hpp"

#include <chrono>
#include <utility>

#include "qor/prompts/prompt_registry.hpp"
#include "qor/prompts/prompts.hpp"
#include "qor/remote/parsers.hpp"
#include "qor/remote/sudo.hpp"

namespace qor {
namespace {

constexpr auto kRootStepLimit = std::chrono::seconds(60);
constexpr int kTypedPasswords = 3;

SudoMode copy_of(const SudoMode& mode) { return SudoMode{mode.kind, mode.password.clone()}; }

asio::awaitable<tl::expected<RemoteOutput, RemoteError>> run_as_root(const RemoteTarget& target, std::string script,
                                                                      SudoMode mode) {
  RemoteCommand command;
  command.command = std::move(script);
  command.sudo = std::move(mode);
  command.timeout = kRootStepLimit;
  co_return co_await run_remote_command(target, std::move(command));
}

enum class SudoCheck { Works, NeedsPassword };

// "true" under the mode; the password handed in is wiped with the command.
asio::awaitable<tl::expected<SudoCheck, CoreError>> sudo_check(const RemoteTarget& target, SudoMode mode) {
  auto ran = co_await run_as_root(target, "true", std::move(mode));
  if (!ran) {
    const RemoteError::Kind kind = ran.error().kind();
    if (kind == RemoteError::Kind::SudoPasswordNeeded || kind == RemoteError::Kind::SudoPasswordRejected) {
      co_return SudoCheck::NeedsPassword;
    }
    co_return tl::unexpected(ran.error().to_core());
  }
  if (ran->exit_status != 0u) co_return tl::unexpected(CoreError::connection("sudo failed: " + output_summary(*ran)));
  co_return SudoCheck::Works;
}

}  // namespace

asio::awaitable<tl::expected<void, CoreError>> sudo_prompt_step(RootStep& step, std::optional<SecretBuffer> stored) {
  if (is_root_login(step.target.spec.username)) {
    step.sudo = SudoMode::none();
    co_return tl::expected<void, CoreError>{};
  }
  if (stored) {
    auto checked = co_await sudo_check(step.target, SudoMode::with_password(stored->clone()));
    if (!checked) co_return tl::unexpected(std::move(checked.error()));
    if (*checked == SudoCheck::Works) {
      step.sudo = SudoMode::with_password(std::move(*stored));
      co_return tl::expected<void, CoreError>{};
    }
  }
  auto passwordless = co_await sudo_check(step.target, SudoMode::passwordless());
  if (!passwordless) co_return tl::unexpected(std::move(passwordless.error()));
  if (*passwordless == SudoCheck::Works) {
    step.sudo = SudoMode::passwordless();
    co_return tl::expected<void, CoreError>{};
  }
  for (int asked = 0; asked < kTypedPasswords; ++asked) {
    // (Named first: g++ 12 destroys a braced temporary inside co_await twice.)
    PromptKind question{SudoPasswordPrompt{step.target.spec.username, step.host_name,
                                           asked > 0 ? std::optional<bool>(true) : std::nullopt}};
    auto answer = co_await step.prompts->ask(std::nullopt, step.target.context.origin, std::move(question));
    if (!answer) co_return tl::unexpected(std::move(answer.error()));
    const SecretBuffer* typed = answer->secret();
    if (typed == nullptr) co_return tl::unexpected(CoreError::cancelled());
    auto checked = co_await sudo_check(step.target, SudoMode::with_password(typed->clone()));
    if (!checked) co_return tl::unexpected(std::move(checked.error()));
    if (*checked == SudoCheck::Works) {
      step.sudo = SudoMode::with_password(typed->clone());
      co_return tl::expected<void, CoreError>{};
    }
  }
  co_return tl::unexpected(CoreError::auth_failed("sudo did not accept the password"));
}

asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_script_with_sudo(const RootStep& step, std::string script) {
  auto ran = co_await run_as_root(step.target, std::move(script), copy_of(step.sudo));
  if (!ran) co_return tl::unexpected(ran.error().to_core());
  co_return std::move(*ran);
}

}  // namespace qor
