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

#include "keyops/keyops_module.hpp"
#include "module/method_registry.hpp"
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
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

constexpr Logger kKeyopsLog{"qor::keyops"};

// A login of the run: resolved, or failed before any host step.
struct Login {
  std::optional<ResolvedKeyTarget> target;
  KeyHostResult result;
};

// Everything one run works with.
struct DeployRun {
  KeyopsModule& module;
  std::shared_ptr<Store> store;
  const DeployKeyInput& input;
  KeyCredential key;
  SshContext ssh;
  std::shared_ptr<ConnectionPool> pool;
  std::vector<KeyHostResult> results;

  const ModuleContext& context() const { return module.context(); }
  void progress(const KeyHostResult& result) const {
    context().publish(Event(EventKind::KeyOperationProgress, KeyOperationProgress{input.operation_id, result}));
  }
  RemoteTarget remote(const ResolvedKeyTarget& target) const { return RemoteTarget{pool, ssh, target.spec}; }
  template <class Fn>
  auto on_store(Fn work) const {
    auto job = [store = store, work = std::move(work)]() mutable { return work(*store); };
    return run_blocking(context().blocking_pool(), std::move(job));
  }
  // The activity log writes to the store at once: from the blocking pool.
  asio::awaitable<void> log(ActivityInput entry) const {
    const auto since_epoch = context().clock().system_now().time_since_epoch();
    entry.at = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    auto write = [context = &context(), entry = std::move(entry)]() mutable {
      context->log_activity(std::move(entry));
      return true;
    };
    co_await run_blocking(context().blocking_pool(), std::move(write));
  }
};

json::Value::Member member(std::string key, json::Value value) { return json::Value::Member{std::move(key), std::move(value)}; }

// Phase one, in input order: every target resolved or failed, duplicates of
// a resolved login dropped.
std::vector<Login> resolve_logins(Store& store, const std::vector<KeyTarget>& targets) {
  std::vector<Login> logins;
  for (const KeyTarget& wanted : targets) {
    auto resolved = resolve_key_target(store, wanted);
    if (!resolved) {
      auto host = get_host(store, wanted.host_id);
      logins.push_back(Login{std::nullopt, KeyHostResult{wanted.host_id, host ? host->name : "Unknown host",
                                                         wanted.account_id, std::nullopt, "", KeyHostState::Failed,
                                                         error_sentence(resolved.error())}});
      continue;
    }
    const bool seen = std::any_of(logins.begin(), logins.end(), [&](const Login& login) {
      return login.target && login.target->host_id == resolved->host_id &&
             login.target->account_id == resolved->account_id;
    });
    if (seen) continue;
    KeyHostResult waiting = key_host_result(*resolved, KeyHostState::Waiting);
    logins.push_back(Login{std::move(*resolved), std::move(waiting)});
  }
  return logins;
}

struct Switched {
  std::optional<Uuid> account_id;
  EventKind changed;
  std::optional<Account> added;  // a host account made for a group's account
};

// The login uses the key from now on: the host's own login, an account of
// the host, or (for an account the host has from a group) a new account of
// the host that the group's other hosts do not see.
tl::expected<Switched, CoreError> switch_login(Store& store, const ResolvedKeyTarget& target, const Uuid& key_id) {
  if (!target.account_id) {
    if (auto ok = set_host_credential(store, target.host_id, key_id); !ok) return tl::unexpected(std::move(ok.error()));
    return Switched{std::nullopt, EventKind::TreeChanged, std::nullopt};
  }
  auto account = get_account(store, *target.account_id);
  if (!account) return tl::unexpected(std::move(account.error()));
  if (account->owner == NodeRef::host(target.host_id)) {
    if (auto ok = set_account_credential(store, account->id, key_id); !ok) return tl::unexpected(std::move(ok.error()));
    return Switched{account->id, EventKind::AccountsChanged, std::nullopt};
  }
  auto made = create_account(store, AccountInput{NodeRef::host(target.host_id), account->label, account->username,
                                                 key_id, account->role});
  if (!made) return tl::unexpected(std::move(made.error()));
  return Switched{made->id, EventKind::AccountsChanged, std::move(*made)};
}

void finish(DeployRun& run, KeyHostResult result) {
  run.progress(result);
  run.results.push_back(std::move(result));
}

// "Could not install key {label} on {login}: {error}"; built before it is
// awaited, since g++ 12 mishandles braced temporaries in a co_await.
ActivityInput install_failed_entry(const DeployRun& run, const ResolvedKeyTarget& target, const CoreError& error) {
  ActivityInput entry(ActivityKind::KeyDeployFailed,
                      "Could not install key " + run.key.label + " on " + host_user_text(target) + ": " +
                          error.message());
  entry.host_id = target.host_id;
  entry.account = account_text(target);
  json::Value::Object detail;
  detail.push_back(member("credentialId", run.key.id.to_string()));
  entry.detail = json::Value(std::move(detail));
  return entry;
}

asio::awaitable<void> failed_with(DeployRun& run, const ResolvedKeyTarget& target, const CoreError& error) {
  ActivityInput entry = install_failed_entry(run, target, error);
  co_await run.log(std::move(entry));
  finish(run, key_host_result(target, KeyHostState::Failed, error_sentence(error)));
}

asio::awaitable<void> proof_failed(DeployRun& run, const ResolvedKeyTarget& target, bool added,
                                   const CoreError& error) {
  std::string message;
  if (!added) {
    message = "A login with the key alone did not work; the key was already in authorized_keys, so it stays, and the "
              "account still uses its old login (" + error.message() + ")";
  } else if (auto removed = co_await authorized_keys_remove(run.remote(target), run.key.info.blob, std::nullopt)) {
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
  finish(run, key_host_result(target, KeyHostState::VerifyFailed, std::move(message)));
}

// Phase two for one resolved login.
asio::awaitable<void> deploy_to(DeployRun& run, ResolvedKeyTarget target) {
  run.progress(key_host_result(target, KeyHostState::Working, "Connecting and adding the key"));
  auto added = co_await authorized_keys_add(run.remote(target), run.key.info);
  if (!added) co_return co_await failed_with(run, target, added.error());

  run.progress(key_host_result(target, KeyHostState::Working, "Checking a new login with the key alone"));
  auto proved = co_await prove_key_login(run.remote(target), run.key.id, 2);
  if (!proved) co_return co_await proof_failed(run, target, *added, proved.error());

  run.progress(key_host_result(target, KeyHostState::Working, "Switching the account to the key"));
  const Uuid key_id = run.key.id;
  const std::optional<Uuid> previous =
      target.credential_id && *target.credential_id != key_id ? target.credential_id : std::nullopt;
  std::optional<Uuid> account_id = target.account_id;
  if (target.credential_id != key_id) {
    auto work = [&target, key_id](Store& store) { return switch_login(store, target, key_id); };
    auto switched = co_await run.on_store(std::move(work));
    if (!switched) co_return co_await failed_with(run, target, switched.error());
    account_id = switched->account_id;
    run.context().publish(Event(switched->changed));
    if (switched->added) {
      const Account& made = *switched->added;
      const std::string login = made.label + " (" + made.username + ")";
      ActivityInput entry(ActivityKind::AccountChanged, "Added account " + login + " to " + target.host_name);
      entry.host_id = target.host_id;
      entry.account = login;
      co_await run.log(std::move(entry));
    }
  }

  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               run.context().clock().system_now().time_since_epoch())
                               .count();
  auto record = [&, now](Store& store) {
    return record_key_deployment(store, key_id, target.host_id, account_id, target.username, now, previous);
  };
  if (auto recorded = co_await run.on_store(std::move(record)); !recorded) {
    kKeyopsLog.warn("could not record a key deployment: " + recorded.error().message());
  }

  ActivityInput entry(ActivityKind::KeyDeployed, std::string(*added ? "Installed" : "Proved existing") + " key " +
                                                     run.key.label + " on " + host_user_text(target) +
                                                     "; logins now use it");
  entry.host_id = target.host_id;
  entry.account = account_text(target);
  json::Value::Object detail;
  detail.push_back(member("credentialId", key_id.to_string()));
  detail.push_back(member("fingerprint", run.key.info.summary));
  detail.push_back(member("alreadyPresent", !*added));
  detail.push_back(member("previousCredentialId", previous ? json::Value(previous->to_string()) : json::Value()));
  entry.detail = json::Value(std::move(detail));
  co_await run.log(std::move(entry));
  KeyHostResult result =
      key_host_result(target, *added ? KeyHostState::Deployed : KeyHostState::AlreadyPresent,
                      std::string(*added ? "Key added and proven with a new login"
                                         : "The key was already there; proven with a new login"));
  result.account_id = account_id;
  if (!account_id) result.account_label = std::nullopt;
  finish(run, std::move(result));
}

asio::awaitable<Reply> deploy_key(KeyopsModule& module, api::DeployKey& fields) {
  const ModuleContext& context = module.context();
  const DeployKeyInput& input = fields.input;
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  if (input.targets.empty()) co_return refuse("choose at least one host");
  auto load = [store = *store, id = input.credential_id] { return load_credential_key(*store, id); };
  auto key = co_await run_blocking(context.blocking_pool(), std::move(load));
  if (!key) co_return tl::unexpected(std::move(key.error()));
  auto ssh = context.ssh_context(input.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context.connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));
  AcquireResult permit = co_await module.key_operation_lock().acquire();
  if (!permit) co_return tl::unexpected(CoreError::internal("the key operations have stopped"));

  DeployRun run{module, *store, input, std::move(*key), std::move(*ssh), std::move(pool), {}};
  auto resolve = [store = *store, targets = input.targets] { return resolve_logins(*store, targets); };
  std::vector<Login> logins = co_await run_blocking(context.blocking_pool(), std::move(resolve));
  for (const Login& login : logins) run.progress(login.result);
  for (Login& login : logins) {
    if (!login.target) {
      finish(run, std::move(login.result));
      continue;
    }
    co_await deploy_to(run, std::move(*login.target));
  }
  context.publish(Event(EventKind::KeyDeploymentsChanged));
  context.publish(Event(EventKind::CredentialsChanged));
  KeyOperation operation{input.operation_id, KeyOperationKind::Deploy, run.key.id, std::nullopt,
                         std::move(run.results)};
  co_return api::Response::of(api::ResponseKind::KeyOperation, operation);
}

}  // namespace

void add_deploy_methods(MethodRegistry& r) { r.add<api::DeployKey, &deploy_key>(); }

}  // namespace qor::methods
