#include "qor/engine/vault_ops.hpp"

#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

const SecretBuffer* ptr(const std::optional<SecretBuffer>& secret) { return secret ? &*secret : nullptr; }

// The callables below are named before they are awaited: g++ 12 destroys a
// lambda with captures twice when the lambda is a temporary inside a
// co_await expression.

}  // namespace

VaultStatus vault_status(const Core& core) { return core.vault_status(); }

asio::awaitable<Core::Result<VaultStatus>> vault_initialize(Core core, std::optional<SecretBuffer> password) {
  auto body = [core, password = std::move(password)]() mutable { return core.vault_initialize(ptr(password)); };
  co_return co_await run_blocking(core.blocking_pool(), std::move(body));
}

asio::awaitable<Core::Result<VaultStatus>> vault_unlock(Core core, std::optional<SecretBuffer> password) {
  auto body = [core, password = std::move(password)]() mutable { return core.vault_unlock(ptr(password)); };
  co_return co_await run_blocking(core.blocking_pool(), std::move(body));
}

asio::awaitable<VaultStatus> vault_lock(Core core) {
  auto body = [core]() mutable { return core.lock(); };
  co_return co_await run_blocking(core.blocking_pool(), std::move(body));
}

asio::awaitable<Core::Result<VaultStatus>> vault_set_password(Core core, std::optional<SecretBuffer> current,
                                                              std::optional<SecretBuffer> next) {
  auto body = [core, current = std::move(current), next = std::move(next)]() mutable {
    return core.vault_set_password(ptr(current), ptr(next));
  };
  co_return co_await run_blocking(core.blocking_pool(), std::move(body));
}

asio::awaitable<KeystoreInfo> vault_keystore(Core core) {
  auto body = [core] { return core.vault_keystore(); };
  co_return co_await run_blocking(core.blocking_pool(), std::move(body));
}

}  // namespace qor
