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

asio::awaitable<tl::expected<RemotePlatform, CoreError>> detect_remote_os(RemoteTarget target);

}  // namespace qor
