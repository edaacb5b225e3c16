// Creating, unlocking, locking and re-keying the vault, Windows Hello unlock
// and the system keystore's state. The key derivation, keyring and vault
// file work runs on the blocking pool inside the vault operations, which the
// handlers here await; they only add the dispatcher's own checks and build
// the replies.

#include <optional>
#include <utility>

#include "dispatch/method_registry.hpp"
#include "qor/engine/hello_ops.hpp"
#include "qor/engine/vault_ops.hpp"
#include "qor/vault/hello.hpp"
#include "qor/vault/secret_store.hpp"
#include "qor/vault/vault_requests.hpp"
#include "qor/vault/vault_state.hpp"

namespace qor::methods {
namespace {

using api::Response;
using api::ResponseKind;

Reply status_reply(const VaultStatus& status) { return Response::of(ResponseKind::VaultStatus, status); }

template <class T>
Reply value_or_error(Core::Result<T>&& result, ResponseKind kind) {
  if (!result) return tl::unexpected(std::move(result.error()));
  return Response::of(kind, *result);
}

// Registered as blocking work: while a create or re-key job holds the vault
// state it waits for that job, which derives a key for a second or so, and a
// runtime thread must not sit in that wait.
Reply vault_status_method(Core& core) { return status_reply(vault_status(core)); }

asio::awaitable<Reply> vault_initialize_method(Core& core, api::VaultInitialize& fields) {
  auto status = co_await vault_initialize(core, std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

asio::awaitable<Reply> vault_unlock_method(Core& core, api::VaultUnlock& fields) {
  auto status = co_await vault_unlock(core, std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

// Never fails: locking a locked vault still announces the state once.
asio::awaitable<Reply> vault_lock_method(Core& core) {
  const VaultStatus status = co_await vault_lock(core);
  co_return status_reply(status);
}

// Only an unlocked vault changes its protection; the store handle proves it
// and is dropped at once, before the re-key job starts.
asio::awaitable<Reply> vault_set_password_method(Core& core, api::VaultSetPassword& fields) {
  if (auto store = core.store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto status = co_await vault_set_password(core, std::move(fields.current), std::move(fields.next));
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

asio::awaitable<Reply> vault_hello_status_method(Core& core) {
  const HelloStatus status = co_await hello_status(core);
  co_return Response::of(ResponseKind::HelloStatus, status);
}

asio::awaitable<Reply> vault_hello_enable_method(Core& core, api::VaultHelloEnable& fields) {
  auto status = co_await hello_enable(core, std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::HelloStatus);
}

asio::awaitable<Reply> vault_hello_disable_method(Core& core, api::VaultHelloDisable& fields) {
  auto status = co_await hello_disable(core, std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::HelloStatus);
}

// Answers with the vault's state, not Hello's: the window that asked is the
// locked vault gate.
asio::awaitable<Reply> vault_hello_unlock_method(Core& core) {
  auto status = co_await hello_unlock(core);
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

asio::awaitable<Reply> vault_keystore_method(Core& core) {
  const KeystoreInfo info = co_await vault_keystore(core);
  co_return Response::of(ResponseKind::Keystore, info);
}

}  // namespace

void add_vault_methods(MethodRegistry& r) {
  r.add<&vault_status_method>(api::Method::VaultStatus);
  r.add<api::VaultInitialize, &vault_initialize_method>();
  r.add<api::VaultUnlock, &vault_unlock_method>();
  r.add<&vault_lock_method>(api::Method::VaultLock);
  r.add<api::VaultSetPassword, &vault_set_password_method>();
  r.add<&vault_hello_status_method>(api::Method::VaultHelloStatus);
  r.add<api::VaultHelloEnable, &vault_hello_enable_method>();
  r.add<api::VaultHelloDisable, &vault_hello_disable_method>();
  r.add<&vault_hello_unlock_method>(api::Method::VaultHelloUnlock);
  r.add<&vault_keystore_method>(api::Method::VaultKeystore);
}

}  // namespace qor::methods
