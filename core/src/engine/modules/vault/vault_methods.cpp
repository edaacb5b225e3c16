// Creating, unlocking, locking and re-keying the vault, Windows Hello unlock
// and the system keystore's state. The key derivation, keyring and vault
// file work runs on the blocking pool inside the vault operations, which the
// handlers here await; they only add the dispatcher's own checks and build
// the replies.

#include <optional>
#include <utility>

#include "engine/modules/vault/vault_module.hpp"
#include "module/method_registry.hpp"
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
Reply value_or_error(tl::expected<T, CoreError>&& result, ResponseKind kind) {
  if (!result) return tl::unexpected(std::move(result.error()));
  return Response::of(kind, *result);
}

// Registered as blocking work: while a create or re-key job holds the vault
// state it waits for that job, which derives a key for a second or so, and a
// runtime thread must not sit in that wait.
Reply vault_status_method(VaultModule& module) { return status_reply(module.vault().status()); }

asio::awaitable<Reply> vault_initialize_method(VaultModule& module, api::VaultInitialize& fields) {
  auto status = co_await module.vault().initialize(std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

asio::awaitable<Reply> vault_unlock_method(VaultModule& module, api::VaultUnlock& fields) {
  auto status = co_await module.vault().unlock(std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

// Never fails: locking a locked vault still announces the state once.
asio::awaitable<Reply> vault_lock_method(VaultModule& module) {
  const VaultStatus status = co_await module.vault().lock();
  co_return status_reply(status);
}

// Only an unlocked vault changes its protection; the store handle proves it
// and is dropped at once, before the re-key job starts.
asio::awaitable<Reply> vault_set_password_method(VaultModule& module, api::VaultSetPassword& fields) {
  if (auto store = module.context().store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto status = co_await module.vault().set_password(std::move(fields.current), std::move(fields.next));
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

asio::awaitable<Reply> vault_hello_status_method(VaultModule& module) {
  const HelloStatus status = co_await module.vault().hello_status();
  co_return Response::of(ResponseKind::HelloStatus, status);
}

asio::awaitable<Reply> vault_hello_enable_method(VaultModule& module, api::VaultHelloEnable& fields) {
  auto status = co_await module.vault().hello_enable(std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::HelloStatus);
}

asio::awaitable<Reply> vault_hello_disable_method(VaultModule& module, api::VaultHelloDisable& fields) {
  auto status = co_await module.vault().hello_disable(std::move(fields.password));
  co_return value_or_error(std::move(status), ResponseKind::HelloStatus);
}

// Answers with the vault's state, not Hello's: the window that asked is the
// locked vault gate.
asio::awaitable<Reply> vault_hello_unlock_method(VaultModule& module) {
  auto status = co_await module.vault().hello_unlock();
  co_return value_or_error(std::move(status), ResponseKind::VaultStatus);
}

asio::awaitable<Reply> vault_keystore_method(VaultModule& module) {
  const KeystoreInfo info = co_await module.vault().keystore();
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
