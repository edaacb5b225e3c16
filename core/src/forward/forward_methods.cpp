// The port-forward requests, and the engine side of the forward manager:
// resolving a forward's host for a start and choosing a connected host's
// auto-start forwards.

#include <utility>

#include "dispatch/method_registry.hpp"
#include "engine/core_state.hpp"
#include "forward/forward_wiring.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/forward/forward_manager.hpp"
#include "qor/forward/forward_requests.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

asio::awaitable<tl::expected<ForwardLaunch, CoreError>> prepare_forward(WeakCore weak, Uuid id) {
  auto core = weak.upgrade();
  if (!core) co_return tl::unexpected(CoreError::internal("core stopped"));
  auto work = [core = *core, id]() -> tl::expected<ForwardLaunch, CoreError> {
    auto store = core.store();
    if (!store) return tl::unexpected(std::move(store.error()));
    auto forward = get_forward(**store, id);
    if (!forward) return tl::unexpected(std::move(forward.error()));
    auto resolved = resolve_jump_chain(**store, forward->host_id, forward->account_id);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    ForwardLaunch launch;
    launch.label = resolved->login.id ? resolved->login.username + "@" + resolved->spec.label : resolved->spec.label;
    // Questions of the forward's login (a new host key, a password) go to
    // the main window: no one window asked for it.
    auto context = core.ssh_context(std::nullopt);
    if (!context) return tl::unexpected(std::move(context.error()));
    launch.forward = std::move(*forward);
    launch.spec = std::move(resolved->spec);
    launch.context = std::move(*context);
    return launch;
  };
  co_return co_await run_blocking(core->blocking_pool(), std::move(work));
}

// The host's forwards marked to start with a terminal whose login is the
// one they would use themselves.
std::vector<PortForward> auto_start_candidates(const WeakCore& weak, const Uuid& host_id,
                                               const std::optional<Uuid>& session_account) {
  auto core = weak.upgrade();
  if (!core) return {};
  auto store = core->store();
  if (!store) return {};
  auto forwards = list_forwards(**store, host_id);
  if (!forwards) return {};
  std::vector<PortForward> out;
  for (auto& forward : *forwards) {
    if (!forward.auto_start) continue;
    auto login = resolve_account(**store, host_id, forward.account_id);
    if (!login) continue;
    if (login->id != session_account) continue;
    out.push_back(std::move(forward));
  }
  return out;
}

asio::awaitable<std::vector<PortForward>> on_pool(WeakCore weak, std::function<std::vector<PortForward>()> work) {
  auto core = weak.upgrade();
  if (!core) co_return std::vector<PortForward>{};
  co_return co_await run_blocking(core->blocking_pool(), std::move(work));
}

}  // namespace

std::shared_ptr<ForwardManager> make_forward_manager(const Core& core) {
  ForwardHooks hooks;
  const WeakCore weak = core.weak();
  hooks.prepare = [weak](Uuid id) { return prepare_forward(weak, id); };
  hooks.pool = [weak]() -> std::shared_ptr<ConnectionPool> {
    auto engine = weak.upgrade();
    return engine ? engine->connection_pool() : nullptr;
  };
  hooks.publish = [weak](Event event) {
    if (auto engine = weak.upgrade()) engine->events().publish(std::move(event));
  };
  hooks.auto_start_candidates = [weak](const Uuid& host_id, const std::optional<Uuid>& account) {
    return auto_start_candidates(weak, host_id, account);
  };
  hooks.run_blocking = [weak](std::function<std::vector<PortForward>()> work) {
    return on_pool(weak, std::move(work));
  };
  return std::make_shared<ForwardManager>(core.state()->clock, std::move(hooks));
}

namespace methods {
namespace {

ForwardManager& forwards(Core& core) { return *core.state()->forwards; }

Reply list_forwards_request(Core& core, api::ListForwards& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto forwards = list_forwards(**store, fields.host_id);
  if (!forwards) return tl::unexpected(std::move(forwards.error()));
  return api::Response::of(api::ResponseKind::Forwards, *forwards);
}

Reply save_forward_request(Core& core, api::SaveForward& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto host = get_host(**store, fields.forward.host_id); !host) return tl::unexpected(std::move(host.error()));
  if (auto login = resolve_account(**store, fields.forward.host_id, fields.forward.account_id); !login) {
    return tl::unexpected(std::move(login.error()));
  }
  auto saved = save_forward(**store, std::move(fields.forward));
  if (!saved) return tl::unexpected(std::move(saved.error()));
  core.events().publish(Event(EventKind::ForwardsChanged));
  return api::Response::of(api::ResponseKind::Forward, *saved);
}

Reply delete_forward_request(Core& core, api::DeleteForward& fields) {
  // A running forward stops whether or not its record can go.
  (void)forwards(core).stop(fields.id);
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto deleted = delete_forward(**store, fields.id); !deleted) return tl::unexpected(std::move(deleted.error()));
  core.events().publish(Event(EventKind::ForwardsChanged));
  return api::Response::unit();
}

asio::awaitable<Reply> start_forward_request(Core& core, api::StartForward& fields) {
  auto manager = core.state()->forwards;
  auto started = co_await manager->start(fields.id);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return api::Response::of(api::ResponseKind::ActiveForward, *started);
}

Reply stop_forward_request(Core& core, api::StopForward& fields) {
  if (auto stopped = forwards(core).stop(fields.id); !stopped) return tl::unexpected(std::move(stopped.error()));
  return api::Response::unit();
}

Reply list_active_forwards(Core& core) {
  return api::Response::of(api::ResponseKind::ActiveForwards, forwards(core).list_active());
}

}  // namespace

void add_forward_methods(MethodRegistry& r) {
  r.add<api::ListForwards, &list_forwards_request>();
  r.add<api::SaveForward, &save_forward_request>();
  r.add<api::DeleteForward, &delete_forward_request>();
  r.add<api::StartForward, &start_forward_request>();
  r.add_inline<api::StopForward, &stop_forward_request>();
  r.add_inline<&list_active_forwards>(api::Method::ListActiveForwards);
}

}  // namespace methods
}  // namespace qor
