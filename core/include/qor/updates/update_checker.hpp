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

}  // namespace qor
