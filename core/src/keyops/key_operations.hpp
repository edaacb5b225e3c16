#pragma once

// The key operations that change what logins a host accepts, run for their
// handlers. Each holds `lock` (the key operations module's) for its whole
// run, reaches the engine through the module's context, and publishes its
// progress there.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/inventory/host.hpp"
#include "qor/keys/key_records.hpp"

namespace qor {

class Semaphore;

namespace keyops_run {
struct KeyRunPorts;
}

// A key installed for several logins, each switched to it once a login with
// the key alone worked.
asio::awaitable<tl::expected<KeyOperation, CoreError>> run_key_deployment(const keyops_run::KeyRunPorts& ports, Semaphore& lock,
                                                                          const DeployKeyInput& input);

// A key replaced by a new one on every login that uses it or had it
// deployed, the old one taken out once the new one is proven.
asio::awaitable<tl::expected<KeyOperation, CoreError>> run_key_rotation(const keyops_run::KeyRunPorts& ports, Semaphore& lock,
                                                                        const RotateKeyInput& input);

// A POSIX host's sshd told to stop or start taking passwords, through a login
// whose key is proven first; the host as stored afterwards.
asio::awaitable<tl::expected<Host, CoreError>> run_password_login_switch(const keyops_run::KeyRunPorts& ports, Semaphore& lock,
                                                                          const PasswordLoginInput& input);

}  // namespace qor
