#pragma once

// What the key operations that change hosts share while they run: the
// progress of each login, the store and the activity log reached from the
// blocking pool, resolving the logins of a request, and switching a login
// to a key in the store.

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qor/activity/activity_input.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/account.hpp"
#include "qor/json/value.hpp"
#include "qor/keyops/key_targets.hpp"
#include "qor/module/on_store.hpp"
#include "qor/module/ports.hpp"
#include "qor/remote/runner.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/store/store.hpp"

namespace qor {
class Clock;
}

namespace qor::keyops_run {

// What a key operation reaches of the engine while it runs: the store, the
// bus its progress goes to, the activity log, the prompts of its root steps,
// the connections, the clock and the blocking pool. Built by the module that
// runs it.
struct KeyRunPorts {
  std::shared_ptr<const StorePort> store;
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ActivityPort> activity;
  std::shared_ptr<const PromptPort> prompts;
  std::shared_ptr<const ConnectPort> connect;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<BlockingPool> blocking;
};

// The ports of a context that implements every one (a module's context),
// sharing its lifetime.
template <class Context>
KeyRunPorts key_run_ports(const std::shared_ptr<Context>& context) {
  return KeyRunPorts{context, context, context, context, context, context->clock_handle(), context->blocking_handle()};
}

struct KeyRun {
  KeyRunPorts ports;
  std::shared_ptr<Store> store;
  Uuid operation_id;
  SshContext ssh;
  std::shared_ptr<ConnectionPool> pool;
  std::vector<KeyHostResult> results;

  void progress(const KeyHostResult& result) const;
  // The login's last word: published and kept for the reply.
  void finish(KeyHostResult result);
  RemoteTarget remote(const ConnectSpec& spec) const { return RemoteTarget{pool, ssh, spec}; }
  std::int64_t now_ms() const;
  // The run's store, held from its start: a lock during the run leaves
  // the run's own writes to finish.
  template <class Fn>
  auto on_store(Fn work) const {
    return qor::on_store(*ports.blocking, store, std::move(work));
  }
  // The activity log writes to the store at once: from the blocking pool.
  asio::awaitable<void> log(ActivityInput entry) const;
};

json::Value::Member member(std::string key, json::Value value);

// The activity entry of one login of a run: its host, its account and the
// run's own detail.
ActivityInput login_entry(ActivityKind kind, std::string summary, const ResolvedKeyTarget& target,
                          json::Value::Object detail);

// What a run connects with, and the key operation lock (the key operations
// module's), held while it lives; waited for without a time limit.
struct RunStart {
  SshContext ssh;
  std::shared_ptr<ConnectionPool> pool;
  SemaphorePermit permit;
};
asio::awaitable<tl::expected<RunStart, CoreError>> start_run(const ConnectPort& connect, Semaphore& lock,
                                                             const std::optional<std::string>& origin);

// A run's opening: the open store, held for the whole run; what `read`
// (tl::expected<T, CoreError>(Store&)) takes from it on the blocking pool
// before any host is touched; then start_run. The first step that fails
// ends it, so a request the store refuses never waits for the lock.
template <class T>
struct OpenedRun {
  std::shared_ptr<Store> store;
  T read;
  RunStart started;
};

template <class Read>
auto open_run(const KeyRunPorts& ports, Semaphore& lock, const std::optional<std::string>& origin, Read read)
    -> asio::awaitable<tl::expected<OpenedRun<typename std::invoke_result_t<Read&, Store&>::value_type>, CoreError>> {
  using Opened = OpenedRun<typename std::invoke_result_t<Read&, Store&>::value_type>;
  auto store = ports.store->store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto work = [store = *store, read = std::move(read)]() mutable { return read(*store); };
  auto got = co_await run_blocking(*ports.blocking, std::move(work));
  if (!got) co_return tl::unexpected(std::move(got.error()));
  auto started = co_await start_run(*ports.connect, lock, origin);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return Opened{std::move(*store), std::move(*got), std::move(*started)};
}

// A login of the run: resolved, or failed before any host step.
struct RunLogin {
  std::optional<ResolvedKeyTarget> target;
  KeyHostResult result;
};

// How a login that cannot be resolved is reported.
struct UnresolvedWording {
  std::string unknown_host;    // the host name when the host cannot be read either
  std::string_view suffix;     // after the error's sentence
  bool drop_repeated = false;  // a second failure of the same login is left out
};

// In request order: every target resolved or failed, repeats of a resolved
// login dropped. Reads the store: call it on the blocking pool.
std::vector<RunLogin> resolve_logins(Store& store, const std::vector<KeyTarget>& targets,
                                     const UnresolvedWording& wording);

struct Switched {
  std::optional<Uuid> account_id;
  EventKind changed;
  std::optional<Account> added;  // a host account made for a group's account
};

// The login uses the key from now on: the host's own login, an account of
// the host, or (for an account the host has from a group) a new account of
// the host that the group's other hosts do not see.
tl::expected<Switched, CoreError> switch_login(Store& store, const ResolvedKeyTarget& target, const Uuid& key_id);

// Announces a switch: the tree or accounts changed, and an account made for
// it is recorded.
asio::awaitable<void> announce_switch(const KeyRun& run, const ResolvedKeyTarget& target, const Switched& switched);

}  // namespace qor::keyops_run
