#pragma once

// A login that a key operation works on, resolved from the store to the
// host, the account, the username and the connection with its jump hosts;
// the per-login result record, and the texts that name a login in messages
// and activity entries.

#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/keys/key_records.hpp"
#include "qor/ssh/connect_spec.hpp"

namespace qor {

class Store;
struct Host;
struct HostAccountView;

struct ResolvedKeyTarget {
  std::string host_name;
  std::optional<std::string> account_label;  // only when the target names an account
  std::string username;                      // never blank
  std::optional<Uuid> account_id;            // only when the target names an account
  ConnectSpec spec;                          // jump hosts resolved
  Uuid host_id;
  // The credential the login uses now, whatever its kind; none without one.
  std::optional<Uuid> credential_id;
};

// Reads the store: call it on the blocking pool.
tl::expected<ResolvedKeyTarget, CoreError> resolve_key_target(Store& store, const KeyTarget& target);

// Every login of every saved host, each host's as the store lists them;
// the first read that fails ends the walk and is returned. Reads the store:
// call it on the blocking pool.
tl::expected<void, CoreError> for_each_host_login(Store& store,
                                                  const std::function<void(const Host&, const HostAccountView&)>& visit);

KeyHostResult key_host_result(const ResolvedKeyTarget& target, KeyHostState state,
                              std::optional<std::string> message = std::nullopt);

// "{label} ({username})" for a named account, else the username (none when
// it is empty).
std::optional<std::string> account_text(const ResolvedKeyTarget& target);
// "{host} as {username}", or the host name alone without a username.
std::string host_user_text(const ResolvedKeyTarget& target);

// The login's whole route, "user@address:port" of the target and of every
// jump host before it: two machines that share a private address behind
// different jump hosts are two logins, not one.
std::string route_key(const ConnectSpec& spec);

}  // namespace qor
