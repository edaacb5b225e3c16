#pragma once

// One POSIX update check over a pooled connection: the check script as the
// login's own user (it elevates its package-manager commands itself with
// `sudo -n`), read into a result. A run that fails or overruns its limit is
// a result with that error, never a failure of the call.

#include <chrono>

#include <asio/awaitable.hpp>

#include "qor/remote/runner.hpp"
#include "qor/updates/update_check.hpp"

namespace qor {

inline constexpr std::chrono::seconds kPosixCheckTimeout{900};

asio::awaitable<PosixCheckResult> run_posix_update_check(RemoteTarget target);

class UpdatePlatform;
// The platform's check script, read by the platform's reader.
asio::awaitable<PosixCheckResult> run_update_check(const UpdatePlatform& platform, RemoteTarget target);
// Windows or POSIX, as the connection's platform probe finds it (asked once
// per pooled connection); when it cannot be asked, the recorded manager
// decides. A failed connection is the error.
asio::awaitable<tl::expected<const UpdatePlatform*, CoreError>> detect_update_platform(
    RemoteTarget target, std::optional<PackageManager> recorded);

}  // namespace qor
