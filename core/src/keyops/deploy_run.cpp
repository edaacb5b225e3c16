// deployKey: a key credential's public key installed for several logins,
// one at a time. A login switches to the key only after a brand-new login
// with that key alone worked; when the proof fails, a line this run added
// is taken out again and the login keeps what it had. One login's failure
// never stops the others.
//
// The run holds the key operation lock throughout, and each host step is
// awaited to its end: a step that started finishes or is undone.

#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyops/key_run.hpp"
#include "keyops/key_operations.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/keyops/authorized_keys.hpp"
#include "qor/keyops/key_proof.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/keyops/keyops_requests.hpp"
#include "qor/keys/credential_keys.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr Logger kKeyopsLog{"qor::keyops"};

using keyops_run::KeyRun;
using keyops_run::login_entry;
using keyops_run::member;

struct DeployRun : KeyRun {
  KeyCredential key;
};

// "Could not install key {label} on {login}: {error}"; built before it is
// awaited, since g++ 12 mishandles braced temporaries in a co_await.
ActivityInput install_failed_entry(const DeployRun& run, const ResolvedKeyTarget& target, const CoreError& error) {
  return login_entry(ActivityKind::KeyDeployFailed,
                     "Could not install key " + run.key.label + " on " + host_user_text(target) + ": " +
                         error.message(),
                     target, {member("credentialId", run.key.id.to_string())});
}

asio::awaitable<void> failed_with(DeployRun& run, const ResolvedKeyTarget& target, const CoreError& error) {
  ActivityInput entry = install_failed_entry(run, target, error);
  co_await run.log(std::move(entry));
  run.finish(key_host_result(target, KeyHostState::Failed, error_sentence(error)));
}

asio::awaitable<void> proof_failed(DeployRun& run, const ResolvedKeyTarget& target, bool added,
                                   const CoreError& error) {
  std::string message;
  if (!added) {
    message = "A login with the key alone did not work; the key was already in authorized_keys, so it stays, and the "
              "account still uses its old login (" + error.message() + ")";
  } else if (auto removed = co_await authorized_keys_remove(run.remote(target.spec), run.key.info.blob, std::nullopt)) {
    message = "A login with the key alone did not work, so the key was taken out again and the account still uses "
              "its old login (" + error.message() + ")";
  } else {
    kKeyopsLog.warn("could not take an unproven key out again: " + removed.error().message());
    message = "A login with the key alone did not work, and taking the key out again failed too (" +
              removed.error().message() + "): it is still in authorized_keys on the host. The account still uses "
              "its old login";
  }
  ActivityInput entry = install_failed_entry(run, target, error);
  co_await run.log(std::move(entry));
  run.finish(key_host_result(target, KeyHostState::VerifyFailed, std::move(message)));
}

// Phase two for one resolved login.
asio::awaitable<void> deploy_to(DeployRun& run, ResolvedKeyTarget target) {
  run.progress(key_host_result(target, KeyHostState::Working, "Connecting and adding the key"));
  auto added = co_await authorized_keys_add(run.remote(target.spec), run.key.info);
  if (!added) co_return co_await failed_with(run, target, added.error());

  run.progress(key_host_result(target, KeyHostState::Working, "Checking a new login with the key alone"));
  auto proved = co_await prove_key_login(run.remote(target.spec), run.key.id, 2);
  if (!proved) co_return co_await proof_failed(run, target, *added, proved.error());

  run.progress(key_host_result(target, KeyHostState::Working, "Switching the account to the key"));
  const Uuid key_id = run.key.id;
  const std::optional<Uuid> previous =
      target.credential_id && *target.credential_id != key_id ? target.credential_id : std::nullopt;
  std::optional<Uuid> account_id = target.account_id;
  if (target.credential_id != key_id) {
    auto work = [&target, key_id](Store& store) { return keyops_run::switch_login(store, target, key_id); };
    auto switched = co_await run.on_store(std::move(work));
    if (!switched) co_return co_await failed_with(run, target, switched.error());
    account_id = switched->account_id;
    co_await keyops_run::announce_switch(run, target, *switched);
  }

  const std::int64_t now = run.now_ms();
  auto record = [&, now](Store& store) {
    return record_key_deployment(store, key_id, target.host_id, account_id, target.username, now, previous);
  };
  if (auto recorded = co_await run.on_store(std::move(record)); !recorded) {
    kKeyopsLog.warn("could not record a key deployment: " + recorded.error().message());
  }

  ActivityInput entry = login_entry(
      ActivityKind::KeyDeployed,
      std::string(*added ? "Installed" : "Proved existing") + " key " + run.key.label + " on " +
          host_user_text(target) + "; logins now use it",
      target,
      {member("credentialId", key_id.to_string()), member("fingerprint", run.key.info.summary),
       member("alreadyPresent", !*added),
       member("previousCredentialId", previous ? json::Value(previous->to_string()) : json::Value())});
  co_await run.log(std::move(entry));
  KeyHostResult result =
      key_host_result(target, *added ? KeyHostState::Deployed : KeyHostState::AlreadyPresent,
                      std::string(*added ? "Key added and proven with a new login"
                                         : "The key was already there; proven with a new login"));
  result.account_id = account_id;
  if (!account_id) result.account_label = std::nullopt;
  run.finish(std::move(result));
}

}  // namespace

asio::awaitable<tl::expected<KeyOperation, CoreError>> run_key_deployment(const keyops_run::KeyRunPorts& ports, Semaphore& lock,
                                                                          const DeployKeyInput& input) {
  // Checked after the store: a locked vault is what any request hears first.
  auto load = [id = input.credential_id, none = input.targets.empty()](Store& store)
      -> tl::expected<KeyCredential, CoreError> {
    if (none) return refuse("choose at least one host");
    return load_credential_key(store, id);
  };
  auto opened = co_await keyops_run::open_run(ports, lock, input.origin, std::move(load));
  if (!opened) co_return tl::unexpected(std::move(opened.error()));

  DeployRun run{{ports, opened->store, input.operation_id, std::move(opened->started.ssh), opened->started.pool, {}},
                std::move(opened->read)};
  auto resolve = [store = opened->store, targets = input.targets] {
    return keyops_run::resolve_logins(*store, targets, keyops_run::UnresolvedWording{"Unknown host", "", false});
  };
  std::vector<keyops_run::RunLogin> logins = co_await run_blocking(*ports.blocking, std::move(resolve));
  for (const keyops_run::RunLogin& login : logins) run.progress(login.result);
  for (keyops_run::RunLogin& login : logins) {
    if (!login.target) {
      run.finish(std::move(login.result));
      continue;
    }
    co_await deploy_to(run, std::move(*login.target));
  }
  ports.events->publish(Event(EventKind::KeyDeploymentsChanged));
  ports.events->publish(Event(EventKind::CredentialsChanged));
  KeyOperation operation{input.operation_id, KeyOperationKind::Deploy, run.key.id, std::nullopt,
                         std::move(run.results)};
  co_return operation;
}

}  // namespace qor
