#pragma once

// Is this host Windows, and which shell answers its exec commands? Asked at
// most once per pooled connection in the common case: the answer is kept on
// the connection, and later questions on it open no channel.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/remote/runner.hpp"
#include "qor/ssh/remote_platform.hpp"

namespace qor {

// The probe's time limit.
inline constexpr std::chrono::seconds kShellProbeTimeout{20};

// The platform as the probe finds it (or as this connection found it
// before). A probe that misses its limit is asked once more.
asio::awaitable<tl::expected<RemotePlatform, CoreError>> detect_remote_os(RemoteTarget target);

// Only whether the host runs Windows, for callers that need nothing more:
// the connection's stored answer, else the server's identification line
// when it names a system or a POSIX-only server, else the probe, which
// waits up to `probe_limit` for the shell to answer.
asio::awaitable<tl::expected<bool, CoreError>> detect_remote_windows(
    RemoteTarget target, std::chrono::seconds probe_limit = kShellProbeTimeout);

}  // namespace qor
