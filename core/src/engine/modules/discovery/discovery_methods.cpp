// The discovery methods: the plan as the user types, the scan with its
// progress and cancel, and adding the hosts a scan found.

#include <utility>

#include "engine/modules/discovery/discovery_module.hpp"
#include "module/method_registry.hpp"
#include "qor/discovery/discovery_requests.hpp"

namespace qor {

namespace methods {
namespace {

Reply check_discovery_targets(DiscoveryModule& module, api::CheckDiscoveryTargets& fields) {
  auto plan = module.runs().check(fields.targets, fields.ports);
  if (!plan) return tl::unexpected(std::move(plan.error()));
  return api::Response::of(api::ResponseKind::DiscoveryPlan, *plan);
}

asio::awaitable<Reply> discover_hosts(DiscoveryModule& module, api::DiscoverHosts& fields) {
  auto scan = co_await module.runs().scan(fields.request);
  if (!scan) co_return tl::unexpected(std::move(scan.error()));
  co_return api::Response::of(api::ResponseKind::Discovery, *scan);
}

Reply cancel_discovery(DiscoveryModule& module, api::CancelDiscovery& fields) {
  if (auto done = module.runs().cancel(fields.scan_id); !done) return tl::unexpected(std::move(done.error()));
  return api::Response::unit();
}

asio::awaitable<Reply> add_discovered_hosts(DiscoveryModule& module, api::AddDiscoveredHosts& fields) {
  auto added = co_await module.runs().add(fields.input);
  if (!added) co_return tl::unexpected(std::move(added.error()));
  co_return api::Response::of(api::ResponseKind::DiscoveryAdded, *added);
}

}  // namespace

void add_discovery_methods(MethodRegistry& r) {
  r.add<api::CheckDiscoveryTargets, &check_discovery_targets>();
  r.add<api::DiscoverHosts, &discover_hosts>();
  r.add<api::CancelDiscovery, &cancel_discovery>();
  r.add<api::AddDiscoveredHosts, &add_discovered_hosts>();
}

}  // namespace methods
}  // namespace qor
