#pragma once

// Every `api` request ends here: the method's branch runs against the engine
// and yields one reply or one engine error. Requests run concurrently, each
// in its own task; the dispatcher keeps no state between them.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "qor/api/command.hpp"
#include "qor/api/response.hpp"
#include "qor/base/core_error.hpp"
#include "qor/engine/core.hpp"

namespace qor {

// Notes user activity (except for `vaultStatus` and `activity`), then runs
// the method. The user name is not read: every caller is the local user.
asio::awaitable<Core::Result<api::Response>> dispatch(Core core, api::Request request);

// `dispatch` with the engine error turned into the error reply.
asio::awaitable<tl::expected<api::Response, ApiError>> dispatch_request(Core core, api::Request request);

}  // namespace qor
