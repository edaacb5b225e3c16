#pragma once

// Windows Hello unlock on the engine's vault (qor/vault/hello_unlock.hpp
// does the work), with the backend the desktop shell registers
// (Core::set_hello_backend).

#include <asio/awaitable.hpp>
#include <string_view>

#include "qor/base/secret.hpp"
#include "qor/engine/core.hpp"
#include "qor/vault/hello.hpp"

namespace qor {

asio::awaitable<HelloStatus> hello_status(Core core);
asio::awaitable<Core::Result<HelloStatus>> hello_enable(Core core, SecretBuffer password);
asio::awaitable<Core::Result<HelloStatus>> hello_disable(Core core, SecretBuffer password);
// Publishes "vaultChanged" itself on success.
asio::awaitable<Core::Result<VaultStatus>> hello_unlock(Core core);

// Deletes the named Hello key on the blocking pool; a failure is only logged.
asio::awaitable<void> delete_hello_key(Core core, std::shared_ptr<HelloBackend> backend, std::string key_name);

}  // namespace qor
