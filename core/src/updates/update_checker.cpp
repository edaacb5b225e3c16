#include "qor/updates/update_checker.hpp"

#include <utility>

namespace qor {

asio::awaitable<PosixCheckResult> run_posix_update_check(RemoteTarget target) {
  RemoteCommand command;
  command.command = posix_check_script();
  command.timeout = kPosixCheckTimeout;
  auto ran = co_await run_remote_command(std::move(target), std::move(command));
  if (!ran) {
    PosixCheckResult failed;
    failed.outcome.error = error_sentence(ran.error());
    co_return failed;
  }
  std::optional<std::int32_t> status;
  if (ran->exit_status) status = static_cast<std::int32_t>(*ran->exit_status);
  co_return check_updates(ran->out, ran->err, status);
}

}  // namespace qor
