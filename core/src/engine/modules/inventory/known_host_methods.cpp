// The host keys the user trusts: listing and forgetting them.

#include <utility>

#include "engine/modules/inventory/inventory_module.hpp"
#include "module/method_registry.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/inventory/inventory_requests.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

Reply list_known_hosts(InventoryModule&, Store& store) {
  auto hosts = qor::list_known_hosts(store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  return api::Response::of(api::ResponseKind::KnownHosts, *hosts);
}

Reply delete_known_host(InventoryModule& module, Store& store, api::DeleteKnownHost& fields) {
  if (auto deleted = qor::delete_known_host(store, fields.id); !deleted) {
    return tl::unexpected(std::move(deleted.error()));
  }
  module.context().events().publish(Event(EventKind::KnownHostsChanged));
  return api::Response::unit();
}

}  // namespace

void add_known_host_methods(MethodRegistry& r) {
  r.add<&list_known_hosts>(api::Method::ListKnownHosts, kOpenStore);
  r.add<api::DeleteKnownHost, &delete_known_host>(kOpenStore);
}

}  // namespace qor::methods
