// The fleet run requests: preview, start and cancel, and the history of
// runs (list, read, output, rerun, delete, save).

#include <algorithm>

#include "engine/modules/fleet/fleet_module.hpp"
#include "fleet/fleet_run_reads.hpp"
#include "fleet/fleet_run_start.hpp"
#include "module/method_registry.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/events/events.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/fleet_requests.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/fleet/fleet_targets.hpp"
#include "qor/metrics/host_platforms.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/store/store.hpp"
#include "qor/session/terminal_sessions.hpp"

namespace qor::methods {
namespace {

// What resolution reads outside the store, gathered on the caller's side.
TargetSources target_sources(FleetModule& module) {
  TargetSources sources;
  const ModuleContext& context = module.context();
  sources.session = [&context](const Uuid& id) -> std::optional<SessionInfo> {
    auto info = context.service<TerminalSessions>().session_info(id);
    if (!info) return std::nullopt;
    return std::move(*info);
  };
  sources.checked = context.service_handle<CheckedPlatforms>();
  for (const auto& [host_id, platform] : context.service<HostPlatforms>().seen_platforms()) {
    sources.sampled_platforms[host_id] = platform == "Windows";
  }
  return sources;
}

// --- The requests ------------------------------------------------------------

asio::awaitable<Reply> preview_fleet_run(FleetModule& module, api::PreviewFleetRun& fields) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto options = validate_fleet_options(fields.input.options);
  if (!options) co_return tl::unexpected(std::move(options.error()));
  FleetRunInput input = fields.input;
  input.options = *options;
  TargetSources sources = target_sources(module);
  auto resolve = [store = *store, input, sources = std::move(sources)] { return resolve_fleet_targets(*store, input, sources); };
  auto rows = co_await run_blocking(context.blocking_pool(), std::move(resolve));
  if (!rows) co_return tl::unexpected(std::move(rows.error()));
  FleetPreview preview;
  preview.targets = collect_target_previews(std::move(*rows));
  preview.runnable = static_cast<std::uint32_t>(
      std::count_if(preview.targets.begin(), preview.targets.end(), [](const FleetHostCheck& c) { return !c.problem; }));
  preview.name = fleet_run_name(input.name, input.text);
  co_return api::Response::of(api::ResponseKind::FleetPreview, preview);
}

// The start every command run goes through, from a request or a rerun.
asio::awaitable<Reply> start_fleet_run(FleetModule& module, FleetRunInput input, std::optional<Uuid> rerun_of) {
  auto started = co_await start_command_run(module.run_ports(), module.registry_handle(), std::move(input),
                                            target_sources(module), rerun_of);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  co_return api::Response::of(api::ResponseKind::FleetRun, *started);
}

asio::awaitable<Reply> start_run(FleetModule& module, api::StartFleetRun& fields) {
  co_return co_await start_fleet_run(module, fields.input, std::nullopt);
}

Reply cancel_run(FleetModule& module, Store&, api::CancelFleetRun& fields) {
  if (!module.registry().cancel(fields.id)) return refuse("this run is not running");
  return api::Response::unit();
}

Reply list_runs(FleetModule& module, Store& store, api::ListFleetRuns& fields) {
  auto page = list_fleet_runs(store, fields.before, fields.limit);
  if (!page) return tl::unexpected(std::move(page.error()));
  overlay_live_fleet_runs(module.registry(), page->runs);
  return api::Response::of(api::ResponseKind::FleetRuns, *page);
}

Reply get_run(FleetModule& module, Store& store, api::GetFleetRun& fields) {
  auto run = read_fleet_run(module.registry(), store, fields.id);
  if (!run) return tl::unexpected(std::move(run.error()));
  return api::Response::of(api::ResponseKind::FleetRun, *run);
}

Reply get_output(FleetModule& module, Store& store, api::GetFleetOutput& fields) {
  auto output = read_fleet_output(module.registry(), store, fields.run_id, fields.index);
  if (!output) return tl::unexpected(std::move(output.error()));
  return api::Response::of(api::ResponseKind::FleetOutput, *output);
}

asio::awaitable<Reply> rerun_run(FleetModule& module, api::RerunFleetRun& fields) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto read = [registry = module.registry_handle(), store = *store, id = fields.id] {
    return read_fleet_run(*registry, *store, id);
  };
  auto old = co_await run_blocking(context.blocking_pool(), std::move(read));
  if (!old) co_return tl::unexpected(std::move(old.error()));
  if (old->summary.kind == FleetRunKind::Updates) co_return refuse("update runs are started again from the Updates view");
  FleetRunInput input;
  input.targets = select_rerun_targets(*old, fields.scope);
  if (input.targets.empty()) co_return refuse("there are no failed hosts to run again");
  input.name = old->summary.name;
  input.text = old->text;
  input.options = old->summary.options;
  input.origin = fields.origin;
  co_return co_await start_fleet_run(module, std::move(input), old->summary.id);
}

Reply delete_run(FleetModule& module, Store& store, api::DeleteFleetRun& fields) {
  if (module.registry().get(fields.id)) return refuse("this run is still running; cancel it first");
  auto deleted = delete_fleet_run(store, fields.id);
  if (!deleted) return tl::unexpected(std::move(deleted.error()));
  if (!*deleted) return tl::unexpected(CoreError::not_found("that fleet run is no longer kept"));
  module.context().publish(Event(EventKind::FleetRunsRemoved, FleetRunsRemoved{{fields.id}}));
  return api::Response::unit();
}

Reply save_output(FleetModule& module, api::SaveFleetOutput& fields) {
  const std::string_view path = trim_white_space(fields.path);
  if (path.empty()) return refuse("choose where to save the output");
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto content = fleet_output_text(module.registry(), **store, fields.run_id, fields.index);
  if (!content) return tl::unexpected(std::move(content.error()));
  // The output may hold secrets: the file is private, and replaced whole.
  if (auto written = write_file_atomic(expand_home(path), *content, 0600); !written) {
    return tl::unexpected(CoreError::io(written.error()));
  }
  return api::Response::unit();
}

}  // namespace

void add_fleet_methods(MethodRegistry& r) {
  r.add<api::PreviewFleetRun, &preview_fleet_run>();
  r.add<api::StartFleetRun, &start_run>();
  r.add<api::CancelFleetRun, &cancel_run>(kOpenStore);
  r.add<api::ListFleetRuns, &list_runs>(kOpenStore);
  r.add<api::GetFleetRun, &get_run>(kOpenStore);
  r.add<api::GetFleetOutput, &get_output>(kOpenStore);
  r.add<api::RerunFleetRun, &rerun_run>();
  r.add<api::DeleteFleetRun, &delete_run>(kOpenStore);
  r.add<api::SaveFleetOutput, &save_output>();
}

}  // namespace qor::methods
