#pragma once

// Which login methods a server offers a user right now: a connection of its
// own (through the jump host when the ConnectSpec names one) that checks the host
// key, asks with the "none" method, and disconnects without logging in.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/ssh/connect_spec.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor {

// The method names of the server's refusal in its order, or just "none"
// when the server lets the user in without any. The context's login serves
// the jump host only; nothing is left in any shared pool.
asio::awaitable<tl::expected<std::vector<std::string>, CoreError>> probe_auth_methods(
    asio::any_io_executor executor, std::shared_ptr<Clock> clock, SshContext context, ConnectSpec spec);

}  // namespace qor
