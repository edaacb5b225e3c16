#pragma once

// Connections to the hosts of the inventory: a host (and optionally one of
// its accounts) becomes a ConnectSpec with its jump-host chain resolved
// through the store, and a context whose host-key check and login use the
// store and ask the user through pending prompts.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/account.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/saved_host/login.hpp"

namespace qor {

class Store;

// The target is depth 0; a chain holds at most this many jump hosts.
inline constexpr std::size_t kMaxJumpDepth = 16;

struct ResolvedHost {
  ConnectSpec spec;
  HostAccountView login;
};

// The ConnectSpec of a saved host with its own login (no account) or with one of
// its accounts; the jump host of each hop is reached with its own login.
tl::expected<ResolvedHost, CoreError> resolve_jump_chain(Store& store, const Uuid& host_id,
                                                         const std::optional<Uuid>& account_id, std::size_t depth = 0);

// The context for connections of one request: the store's known hosts,
// the stored credentials, and questions with the request's origin and
// session.
SshContext make_ssh_context(const LoginContext& login, std::chrono::seconds keepalive);

// A lease on a pooled or new connection to the saved host.
asio::awaitable<tl::expected<ConnectionLease, CoreError>> connect_saved_host(std::shared_ptr<ConnectionPool> pool,
                                                                            LoginContext login,
                                                                            std::chrono::seconds keepalive,
                                                                            Uuid host_id,
                                                                            std::optional<Uuid> account_id);

}  // namespace qor
