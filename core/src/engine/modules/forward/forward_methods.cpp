// The port-forward requests: the saved forwards in the store, and starting
// and stopping running ones through the module's manager.

#include <utility>

#include "engine/modules/forward/forward_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/forward/forward_manager.hpp"
#include "qor/forward/forward_requests.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace methods {
namespace {

Reply list_forwards_request(ForwardModule&, Store& store, api::ListForwards& fields) {
  auto forwards = list_forwards(store, fields.host_id);
  if (!forwards) return tl::unexpected(std::move(forwards.error()));
  return api::Response::of(api::ResponseKind::Forwards, *forwards);
}

Reply save_forward_request(ForwardModule& module, Store& store, api::SaveForward& fields) {
  if (auto host = get_host(store, fields.forward.host_id); !host) return tl::unexpected(std::move(host.error()));
  if (auto login = resolve_account(store, fields.forward.host_id, fields.forward.account_id); !login) {
    return tl::unexpected(std::move(login.error()));
  }
  auto saved = save_forward(store, std::move(fields.forward));
  if (!saved) return tl::unexpected(std::move(saved.error()));
  module.context().events().publish(Event(EventKind::ForwardsChanged));
  return api::Response::of(api::ResponseKind::Forward, *saved);
}

Reply delete_forward_request(ForwardModule& module, api::DeleteForward& fields) {
  // A running forward stops whether or not its record can go.
  (void)module.manager().stop(fields.id);
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (auto deleted = delete_forward(**store, fields.id); !deleted) return tl::unexpected(std::move(deleted.error()));
  module.context().events().publish(Event(EventKind::ForwardsChanged));
  return api::Response::unit();
}

asio::awaitable<Reply> start_forward_request(ForwardModule& module, api::StartForward& fields) {
  auto manager = module.manager_handle();
  auto started = co_await manager->start(fields.id);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return api::Response::of(api::ResponseKind::ActiveForward, *started);
}

Reply stop_forward_request(ForwardModule& module, api::StopForward& fields) {
  if (auto stopped = module.manager().stop(fields.id); !stopped) return tl::unexpected(std::move(stopped.error()));
  return api::Response::unit();
}

Reply list_active_forwards(ForwardModule& module) {
  return api::Response::of(api::ResponseKind::ActiveForwards, module.manager().list_active());
}

}  // namespace

void add_forward_methods(MethodRegistry& r) {
  r.add<api::ListForwards, &list_forwards_request>(kOpenStore);
  r.add<api::SaveForward, &save_forward_request>(kOpenStore);
  r.add<api::DeleteForward, &delete_forward_request>();
  r.add<api::StartForward, &start_forward_request>();
  r.add_inline<api::StopForward, &stop_forward_request>();
  r.add_inline<&list_active_forwards>(api::Method::ListActiveForwards);
}

}  // namespace methods
}  // namespace qor
