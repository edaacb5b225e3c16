#pragma once

// The vault requests as the request handler awaits them: each runs its
// blocking body (key derivation, keyring, vault file, database) on the
// engine's blocking pool, so no runtime thread waits on them.

#include <asio/awaitable.hpp>
#include <optional>

#include "qor/base/secret.hpp"
#include "qor/engine/core.hpp"

namespace qor {

// `vaultStatus`
VaultStatus vault_status(const Core& core);
// `vaultInitialize`: a password shorter than 8 characters fails first.
asio::awaitable<Core::Result<VaultStatus>> vault_initialize(Core core, std::optional<SecretBuffer> password);
// `vaultUnlock`
asio::awaitable<Core::Result<VaultStatus>> vault_unlock(Core core, std::optional<SecretBuffer> password);
// `vaultLock`
asio::awaitable<VaultStatus> vault_lock(Core core);
// `vaultSetPassword`: `next` none turns the app password off.
asio::awaitable<Core::Result<VaultStatus>> vault_set_password(Core core, std::optional<SecretBuffer> current,
                                                              std::optional<SecretBuffer> next);
// `vaultKeystore`
asio::awaitable<KeystoreInfo> vault_keystore(Core core);

}  // namespace qor
