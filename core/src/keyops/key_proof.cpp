#include "qor/keyops/key_proof.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "qor/remote/parsers.hpp"
#include "qor/ssh/pool.hpp"

namespace qor {
namespace {

// One attempt on a pool of its own, closed whatever the outcome.
asio::awaitable<tl::expected<RemoteOutput, CoreError>> attempt(RemoteTarget target, const KeyOnlyRun& run) {
  const std::shared_ptr<ConnectionPool>& shared = target.pool;
  target.pool = ConnectionPool::create(shared->executor(), shared->clock());
  const std::shared_ptr<ConnectionPool> own = target.pool;
  auto ran = co_await run(std::move(target));
  co_await own->close_all();
  co_return ran;
}

KeyOnlyRun posix_script(std::string script) {
  return [script = std::move(script)](RemoteTarget target) -> asio::awaitable<tl::expected<RemoteOutput, CoreError>> {
    RemoteCommand command;
    command.command = script;
    command.timeout = std::chrono::seconds(60);
    auto ran = co_await run_remote_command(std::move(target), std::move(command));
    if (!ran) co_return tl::unexpected(ran.error().to_core());
    co_return std::move(*ran);
  };
}

asio::awaitable<tl::expected<RemoteOutput, CoreError>> attempts_of(RemoteTarget target, Uuid credential_id,
                                                                   KeyOnlyRun script, std::uint32_t attempts,
                                                                   std::chrono::milliseconds wait, bool need_success) {
  target.spec.pool_key = "verify:" + Uuid::v4().to_string();
  target.spec.credential_id = credential_id;
  target.spec.key_only = true;
  const std::shared_ptr<Clock> clock = target.pool->clock();
  std::optional<CoreError> last;
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(attempts, 1); ++i) {
    if (i > 0) co_await clock->sleep_for(wait);
    auto ran = co_await attempt(target, script);
    if (ran && (!need_success || ran->succeeded())) co_return ran;
    if (ran) {
      last = CoreError::connection("the key logged in but a command failed: " + output_summary(*ran));
      continue;
    }
    if (ran.error().kind() == CoreError::Kind::AuthFailed) co_return ran;
    last = std::move(ran.error());
  }
  co_return tl::unexpected(std::move(*last));
}

}  // namespace

asio::awaitable<tl::expected<void, CoreError>> prove_key_login(RemoteTarget target, Uuid credential_id,
                                                               std::uint32_t attempts) {
  auto ran = co_await attempts_of(std::move(target), credential_id, posix_script("true"), attempts, kProofRetryWait, true);
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  co_return tl::expected<void, CoreError>{};
}

asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_key_only(RemoteTarget target, Uuid credential_id,
                                                                    std::string script, std::uint32_t attempts,
                                                                    std::chrono::milliseconds wait) {
  return attempts_of(std::move(target), credential_id, posix_script(std::move(script)), attempts, wait, false);
}

asio::awaitable<tl::expected<RemoteOutput, CoreError>> run_key_only(RemoteTarget target, Uuid credential_id,
                                                                    KeyOnlyRun run, std::uint32_t attempts,
                                                                    std::chrono::milliseconds wait) {
  return attempts_of(std::move(target), credential_id, std::move(run), attempts, wait, false);
}

}  // namespace qor
