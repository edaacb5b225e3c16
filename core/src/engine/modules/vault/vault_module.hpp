#pragma once

// The vault as a module: its requests work on the engine's own vault state
// (its key, its store slot, the Windows Hello backend), which the engine
// alone holds. The handlers reach it through `VaultControl`, which the engine
// implements; every operation there runs its blocking body (key derivation,
// keyring, vault file, database) on the blocking pool.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/module/module.hpp"
#include "qor/vault/hello.hpp"
#include "qor/vault/secret_store.hpp"
#include "qor/vault/vault_state.hpp"

namespace qor {

class VaultControl {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;

  virtual ~VaultControl() = default;
  // Blocks while a create or re-key holds the vault state.
  virtual VaultStatus status() = 0;
  // A password shorter than 8 characters fails first.
  virtual asio::awaitable<Result<VaultStatus>> initialize(std::optional<SecretBuffer> password) = 0;
  virtual asio::awaitable<Result<VaultStatus>> unlock(std::optional<SecretBuffer> password) = 0;
  virtual asio::awaitable<VaultStatus> lock() = 0;
  // `next` none turns the app password off.
  virtual asio::awaitable<Result<VaultStatus>> set_password(std::optional<SecretBuffer> current,
                                                            std::optional<SecretBuffer> next) = 0;
  virtual asio::awaitable<KeystoreInfo> keystore() = 0;
  virtual asio::awaitable<HelloStatus> hello_status() = 0;
  virtual asio::awaitable<Result<HelloStatus>> hello_enable(SecretBuffer password) = 0;
  virtual asio::awaitable<Result<HelloStatus>> hello_disable(SecretBuffer password) = 0;
  // Publishes "vaultChanged" itself on success.
  virtual asio::awaitable<Result<VaultStatus>> hello_unlock() = 0;
};

class VaultModule final : public Module {
 public:
  explicit VaultModule(std::shared_ptr<ModuleContext> context);
  VaultControl& vault() const noexcept { return vault_; }

 private:
  VaultControl& vault_;
};

}  // namespace qor
