#include "qor/updates/update_checker.hpp"

#include <utility>

#include "qor/updates/update_run.hpp"
#include "qor/winhost/detect.hpp"

namespace qor {

asio::awaitable<PosixCheckResult> run_update_check(const UpdatePlatform& platform, RemoteTarget target) {
  RemoteCommand command = platform.script_command(platform.check_script());
  command.timeout = platform.check_time_limit();
  auto ran = co_await run_remote_command(std::move(target), std::move(command));
  if (!ran) {
    PosixCheckResult failed;
    failed.outcome.error = error_sentence(ran.error());
    co_return failed;
  }
  std::optional<std::int32_t> status;
  if (ran->exit_status) status = static_cast<std::int32_t>(*ran->exit_status);
  co_return platform.read_check(ran->out, ran->err, status);
}

asio::awaitable<PosixCheckResult> run_posix_update_check(RemoteTarget target) {
  co_return co_await run_update_check(posix_updates(), std::move(target));
}

asio::awaitable<tl::expected<const UpdatePlatform*, CoreError>> detect_update_platform(
    RemoteTarget target, std::optional<PackageManager> recorded) {
  auto found = co_await detect_remote_os(std::move(target));
  if (found) co_return found->windows ? &windows_updates() : &posix_updates();
  switch (found.error().code()) {
    case ErrorCode::Connection:
    case ErrorCode::AuthFailed:
    case ErrorCode::HostKeyRejected:
    case ErrorCode::Cancelled: co_return tl::unexpected(std::move(found.error()));
    default: break;
  }
  co_return recorded == PackageManager::WindowsUpdate ? &windows_updates() : &posix_updates();
}

}  // namespace qor
