// The discovery methods: the plan as the user types, the scan with its
// progress and cancel, and adding the hosts a scan found.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "discovery/add_hosts.hpp"
#include "engine/modules/discovery/discovery_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/discovery/discovery_requests.hpp"
#include "qor/discovery/scan.hpp"
#include "qor/discovery/target_plan.hpp"
#include "qor/events/events.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/base/text.hpp"
#include "qor/json/value.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"

namespace qor {

namespace methods {
namespace {

tl::expected<TargetPlan, CoreError> plan_of(std::string_view targets, std::string_view ports) {
  auto plan = plan_discovery_targets(targets, ports);
  if (!plan) return tl::unexpected(CoreError::invalid_input(std::move(plan.error())));
  return std::move(*plan);
}

// Proves the vault is open and lets the store go at once.
tl::expected<void, CoreError> require_unlocked(const ModuleContext& context) {
  auto store = context.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  return {};
}

Reply check_discovery_targets(DiscoveryModule& module, api::CheckDiscoveryTargets& fields) {
  if (auto open = require_unlocked(module.context()); !open) return tl::unexpected(std::move(open.error()));
  auto plan = plan_of(fields.targets, fields.ports);
  if (!plan) return tl::unexpected(std::move(plan.error()));
  return api::Response::of(api::ResponseKind::DiscoveryPlan, summarize_discovery_plan(*plan));
}

struct StoredView {
  std::vector<Host> hosts;
  std::vector<KnownHostSummary> known;
};

tl::expected<StoredView, CoreError> read_stored_view(Store& store) {
  auto hosts = list_hosts(store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  auto known = known_host_summaries(store);
  if (!known) return tl::unexpected(std::move(known.error()));
  return StoredView{std::move(*hosts), std::move(*known)};
}

// The activity log writes to the store at once: from the blocking pool.
asio::awaitable<void> log_on_pool(const ModuleContext& context, ActivityInput input) {
  input.at = context.clock().system_ms();
  auto write = [context = &context, input = std::move(input)]() mutable {
    context->log_activity(std::move(input));
    return true;
  };
  co_await run_blocking(context.blocking_pool(), std::move(write));
}

ActivityInput scan_entry(const DiscoveryRequest& request, const DiscoveryScan& scan) {
  std::uint32_t ssh_servers = 0;
  for (const DiscoveredHost& host : scan.results) ssh_servers += host.banner.has_value();
  const std::string scope = normalize_discovery_text(request.targets) + " (" +
                            (scan.plan.ports.size() == 1 ? "port " : "ports ") + compact_port_list(scan.plan.ports) +
                            ")";
  const std::string found = plural_text(ssh_servers, "SSH server", "SSH servers");
  std::string summary = scan.cancelled ? "Stopped a scan of " + scope + " after " + std::to_string(scan.probed) +
                                             " of " + std::to_string(scan.plan.probe_count) + " probes: " + found +
                                             " found"
                                       : "Scanned " + scope + ": " + found + " found";
  json::Value::Array ports;
  for (const std::uint16_t port : scan.plan.ports) ports.emplace_back(static_cast<std::uint64_t>(port));
  json::Value::Object detail;
  detail.push_back({"cancelled", json::Value(scan.cancelled)});
  detail.push_back({"durationMs", json::Value(scan.duration_ms)});
  detail.push_back({"openPorts", json::Value(static_cast<std::uint64_t>(scan.results.size()))});
  detail.push_back({"ports", json::Value(std::move(ports))});
  detail.push_back({"probed", json::Value(scan.probed)});
  detail.push_back({"probes", json::Value(scan.plan.probe_count)});
  detail.push_back({"sshServers", json::Value(ssh_servers)});
  detail.push_back({"targets", json::Value(std::string(trim_white_space(request.targets)))});
  ActivityInput input(ActivityKind::DiscoveryScan, std::move(summary));
  input.with_detail(json::Value(std::move(detail)));
  return input;
}

asio::awaitable<Reply> discover_hosts(DiscoveryModule& module, api::DiscoverHosts& fields) {
  const ModuleContext& context = module.context();
  const DiscoveryRequest request = fields.request;
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto plan = plan_of(request.targets, request.ports);
  if (!plan) co_return tl::unexpected(std::move(plan.error()));
  DiscoveryScan scan;
  scan.scan_id = request.scan_id;
  scan.plan = summarize_discovery_plan(*plan);
  if (scan.plan.public_count != 0 && !request.allow_public) {
    std::string examples;
    for (const std::string& example : scan.plan.public_examples) examples += (examples.empty() ? "" : ", ") + example;
    co_return tl::unexpected(CoreError::invalid_input(
        "The targets include " + plural_text(scan.plan.public_count, "public address", "public addresses") +
        " outside private ranges (" + examples + "). Confirm to scan them."));
  }

  auto signal = std::make_shared<ScanSignal>();
  if (!module.registry().take_slot(request.scan_id, signal)) {
    co_return tl::unexpected(CoreError::invalid_input("A scan is already running. Wait for it to finish or stop it."));
  }
  RunningScanGuard guard(module.registry(), request.scan_id);

  auto read = [store = *store] { return read_stored_view(*store); };
  auto view = co_await run_blocking(context.blocking_pool(), std::move(read));
  if (!view) co_return tl::unexpected(std::move(view.error()));

  auto settings = std::make_shared<ProbeSettings>(module.probe_settings());
  settings->concurrency = request.concurrency.value_or(32);
  ProbeContext probe{context.clock_handle(), context.blocking_handle(), settings};
  const auto started = context.clock().now();
  const std::uint32_t total = scan.plan.probe_count;
  auto publish = [&context, &view, scan_id = request.scan_id, total](std::uint32_t probed,
                                                                     std::vector<ProbeResult> batch) {
    DiscoveryProgress progress{scan_id, probed, total, {}};
    for (const ProbeResult& result : batch) {
      progress.found.push_back(discovery_key_status(result, view->hosts, view->known));
    }
    context.publish(Event(EventKind::DiscoveryProgress, std::move(progress)));
  };
  ScanOutcome outcome = co_await run_scan(std::move(*plan), probe, signal, publish);
  const auto elapsed = context.clock().now() - started;
  scan.duration_ms = elapsed.count() < 0
                         ? 0
                         : static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  for (const ProbeResult& result : outcome.results) {
    scan.results.push_back(discovery_key_status(result, view->hosts, view->known));
  }
  scan.probed = outcome.probed;
  scan.cancelled = outcome.cancelled;
  module.registry().keep(request.scan_id, std::move(outcome.results));
  co_await log_on_pool(context, scan_entry(request, scan));
  co_return api::Response::of(api::ResponseKind::Discovery, scan);
}

Reply cancel_discovery(DiscoveryModule& module, api::CancelDiscovery& fields) {
  if (auto open = require_unlocked(module.context()); !open) return tl::unexpected(std::move(open.error()));
  module.registry().cancel(fields.scan_id);
  return api::Response::unit();
}

// What an add wrote is told to the interface also when a later write
// failed, so the tree on screen never lacks stored hosts.
void publish_added(const ModuleContext& context, const DiscoveryAddOutcome& outcome) {
  if (outcome.group_created || !outcome.result.hosts.empty()) context.publish(Event(EventKind::TreeChanged));
  if (outcome.result.keys_trusted != 0) context.publish(Event(EventKind::KnownHostsChanged));
}

asio::awaitable<Reply> add_discovered_hosts(DiscoveryModule& module, api::AddDiscoveredHosts& fields) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto kept = module.registry().kept(fields.input.scan_id);
  if (!kept) co_return tl::unexpected(CoreError::invalid_input("These scan results are no longer available. Scan again."));
  auto add = [store = *store, input = fields.input, kept = std::move(*kept)] {
    return qor::add_discovered_hosts(*store, input, kept);
  };
  auto outcome = co_await run_blocking(context.blocking_pool(), std::move(add));
  if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
  publish_added(context, *outcome);
  if (outcome->error) co_return tl::unexpected(std::move(*outcome->error));

  const DiscoveryAddResult& result = outcome->result;
  std::string summary = "Added " + plural_text(result.hosts.size(), "discovered host", "discovered hosts") +
                        (outcome->group_name ? " to " + *outcome->group_name : std::string()) +
                        " from a network scan; trusted " + plural_text(result.keys_trusted, "host key", "host keys");
  json::Value::Array host_ids;
  for (const Host& host : result.hosts) host_ids.emplace_back(host.id.to_string());
  json::Value::Array skipped;
  for (const std::string& sentence : result.skipped) skipped.emplace_back(sentence);
  json::Value::Object detail;
  detail.push_back({"groupId", result.group_id ? json::Value(result.group_id->to_string()) : json::Value()});
  detail.push_back({"hostIds", json::Value(std::move(host_ids))});
  detail.push_back({"keysTrusted", json::Value(result.keys_trusted)});
  detail.push_back({"skipped", json::Value(std::move(skipped))});
  ActivityInput input(ActivityKind::DiscoveryHostsAdded, std::move(summary));
  input.with_detail(json::Value(std::move(detail)));
  co_await log_on_pool(context, std::move(input));
  co_return api::Response::of(api::ResponseKind::DiscoveryAdded, result);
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
