#include "keyops/key_run.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/keyops/key_activity.hpp"
#include "qor/runtime/clock.hpp"

namespace qor {

KeyActivityLog key_activity_log(const ActivityPort& activity) {
  return [&activity](ActivityKind kind, std::string_view summary, std::string_view detail) {
    ActivityInput input(kind, std::string(summary));
    if (auto object = json::parse(detail)) input.with_detail(std::move(*object));
    activity.log_activity(std::move(input));
  };
}

}  // namespace qor

namespace qor::keyops_run {

void KeyRun::progress(const KeyHostResult& result) const {
  ports.events->publish(Event(EventKind::KeyOperationProgress, KeyOperationProgress{operation_id, result}));
}

void KeyRun::finish(KeyHostResult result) {
  progress(result);
  results.push_back(std::move(result));
}

std::int64_t KeyRun::now_ms() const { return ports.clock->system_ms(); }

asio::awaitable<void> KeyRun::log(ActivityInput entry) const {
  entry.at = now_ms();
  auto write = [activity = ports.activity, entry = std::move(entry)]() mutable {
    activity->log_activity(std::move(entry));
    return true;
  };
  co_await run_blocking(*ports.blocking, std::move(write));
}

json::Value::Member member(std::string key, json::Value value) { return json::Value::Member{std::move(key), std::move(value)}; }

ActivityInput login_entry(ActivityKind kind, std::string summary, const ResolvedKeyTarget& target,
                          json::Value::Object detail) {
  ActivityInput entry(kind, std::move(summary));
  entry.host_id = target.host_id;
  entry.account = account_text(target);
  entry.detail = json::Value(std::move(detail));
  return entry;
}

asio::awaitable<tl::expected<RunStart, CoreError>> start_run(const ConnectPort& connect, Semaphore& lock,
                                                             const std::optional<std::string>& origin) {
  auto ssh = connect.ssh_context(origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = connect.connection_pool();
  if (!pool) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));
  AcquireResult permit = co_await lock.acquire();
  if (!permit) co_return tl::unexpected(CoreError::internal("the key operations have stopped"));
  co_return RunStart{std::move(*ssh), std::move(pool), std::move(*permit)};
}

std::vector<RunLogin> resolve_logins(Store& store, const std::vector<KeyTarget>& targets,
                                     const UnresolvedWording& wording) {
  std::vector<RunLogin> logins;
  const auto same_login = [](const KeyHostResult& result, const Uuid& host, const std::optional<Uuid>& account) {
    return result.host_id == host && result.account_id == account;
  };
  for (const KeyTarget& wanted : targets) {
    auto resolved = resolve_key_target(store, wanted);
    if (!resolved) {
      if (wording.drop_repeated && std::any_of(logins.begin(), logins.end(), [&](const RunLogin& login) {
            return !login.target && same_login(login.result, wanted.host_id, wanted.account_id);
          })) {
        continue;
      }
      auto host = get_host(store, wanted.host_id);
      logins.push_back(RunLogin{std::nullopt,
                                KeyHostResult{wanted.host_id, host ? host->name : wording.unknown_host,
                                              wanted.account_id, std::nullopt, "", KeyHostState::Failed,
                                              error_sentence(resolved.error()) + std::string(wording.suffix)}});
      continue;
    }
    const bool seen = std::any_of(logins.begin(), logins.end(), [&](const RunLogin& login) {
      return login.target && login.target->host_id == resolved->host_id &&
             login.target->account_id == resolved->account_id;
    });
    if (seen) continue;
    KeyHostResult waiting = key_host_result(*resolved, KeyHostState::Waiting);
    logins.push_back(RunLogin{std::move(*resolved), std::move(waiting)});
  }
  return logins;
}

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

asio::awaitable<void> announce_switch(const KeyRun& run, const ResolvedKeyTarget& target, const Switched& switched) {
  run.ports.events->publish(Event(switched.changed));
  if (!switched.added) co_return;
  const Account& made = *switched.added;
  const std::string login = made.label + " (" + made.username + ")";
  ActivityInput entry(ActivityKind::AccountChanged, "Added account " + login + " to " + target.host_name);
  entry.host_id = target.host_id;
  entry.account = login;
  co_await run.log(std::move(entry));
}

}  // namespace qor::keyops_run
