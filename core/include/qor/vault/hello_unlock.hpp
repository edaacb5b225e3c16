#pragma once

// Windows Hello unlock: turning it on and off, and unlocking with it,
// through the backend the desktop shell registers. Without a backend (every
// Linux build) Hello reports itself unsupported and refuses to turn on or
// unlock. Only one of enable, disable and unlock waits for the user at a
// time; a second is refused at once. The backend's calls, the password
// checks and the vault file run on the blocking pool.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <shared_mutex>
#include <string>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/vault/hello.hpp"
#include "qor/vault/vault_state.hpp"

namespace qor {

class BlockingPool;

// What Hello asks of the engine, which holds the vault with its store.
class HelloVault {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;

  // Locked unless the store is open: enabling and disabling need an
  // unlocked vault.
  virtual tl::expected<void, CoreError> require_unlocked() const = 0;
  // Keeps a freshly unwrapped key and opens the store with it, as an unlock
  // by password does; publishes "vaultChanged". Blocking.
  virtual Result<VaultStatus> complete_unlock(SecretBuffer key) const = 0;

 protected:
  ~HelloVault() = default;
};

struct HelloUnlockPorts {
  std::shared_ptr<GuardedVault> state;
  std::shared_ptr<const HelloVault> vault;
  std::shared_ptr<BlockingPool> blocking;
};

class HelloUnlock {
 public:
  template <class T>
  using Result = tl::expected<T, CoreError>;

  explicit HelloUnlock(HelloUnlockPorts ports) : ports_(std::move(ports)) {}

  void set_backend(std::shared_ptr<HelloBackend> backend);
  std::shared_ptr<HelloBackend> backend() const;

  asio::awaitable<HelloStatus> status() const;
  asio::awaitable<Result<HelloStatus>> enable(SecretBuffer password);
  asio::awaitable<Result<HelloStatus>> disable(SecretBuffer password);
  // Publishes "vaultChanged" itself on success.
  asio::awaitable<Result<VaultStatus>> unlock();

  // Deletes the named Hello key on the blocking pool; a failure is only
  // logged.
  asio::awaitable<void> delete_key(std::shared_ptr<HelloBackend> backend, std::string key_name) const;

 private:
  asio::awaitable<CoreError> lost_key(std::shared_ptr<HelloBackend> backend, HelloWrap used) const;

  HelloUnlockPorts ports_;
  mutable std::shared_mutex backend_mutex_;
  std::shared_ptr<HelloBackend> backend_;
  // One Windows Hello operation waits for the user at a time.
  Semaphore busy_{1};
};

}  // namespace qor
