// The fleet run requests: preview, start and cancel, and the history of
// runs (list, read, output, rerun, delete, save). A started run is stored,
// then registered, then handed to the launcher with each host's work.

#include <algorithm>
#include <chrono>

#include "fleet/fleet_launch.hpp"
#include "fleet/fleet_module.hpp"
#include "module/method_registry.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/events/events.hpp"
#include "qor/fleet/fleet_executor.hpp"
#include "qor/fleet/fleet_host.hpp"
#include "qor/fleet/fleet_requests.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/fleet/fleet_targets.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/metrics/host_platforms.hpp"
#include "qor/module/module_context.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/store/store.hpp"
#include "session/session_module.hpp"

namespace qor::methods {
namespace {

constexpr std::size_t kMaxTextBytes = 1'048'576;

json::Value::Member member(std::string key, json::Value value) { return json::Value::Member{std::move(key), std::move(value)}; }

void publish_run(const ModuleContext& context, FleetRun summary) {
  context.publish(Event(EventKind::FleetRunChanged, FleetRunChanged{std::move(summary)}));
}

// What resolution reads outside the store, gathered on the caller's side.
TargetSources target_sources(FleetModule& module) {
  TargetSources sources;
  const ModuleContext& context = module.context();
  sources.session = [&context](const Uuid& id) -> std::optional<SessionInfo> {
    auto info = context.service<TerminalSessions>().sessions().info_of(id);
    if (!info) return std::nullopt;
    return std::move(*info);
  };
  for (const auto& [host_id, platform] : context.service<HostPlatforms>().seen_platforms()) {
    sources.sampled_platforms[host_id] = platform == "Windows";
  }
  return sources;
}

// --- The running run -----------------------------------------------------------

class CommandRunWork final : public FleetRunWork {
 public:
  CommandRunWork(FleetHostEnv env, std::vector<std::shared_ptr<const ResolvedTarget>> jobs, std::string text,
                 std::optional<std::string> health_check)
      : env_(std::move(env)), jobs_(std::move(jobs)), text_(std::move(text)), health_check_(std::move(health_check)) {}

  asio::awaitable<HostRunOutcome> host_work(std::size_t position, std::shared_ptr<RunOutput> output,
                                            CancellationToken stop) override {
    return run_fleet_host(env_, jobs_[position], std::move(output), std::move(stop), text_, true);
  }
  bool has_health_check(std::size_t /*position*/) const override { return health_check_.has_value(); }
  asio::awaitable<HostRunOutcome> health_check(std::size_t position, std::shared_ptr<RunOutput> output,
                                               CancellationToken stop) override {
    output->note("[health check] " + *health_check_);
    return run_fleet_host(env_, jobs_[position], std::move(output), std::move(stop), *health_check_, false);
  }

 private:
  FleetHostEnv env_;
  std::vector<std::shared_ptr<const ResolvedTarget>> jobs_;
  std::string text_;
  std::optional<std::string> health_check_;
};

std::string count_phrase(std::size_t n) { return std::to_string(n) + (n == 1 ? " host" : " hosts"); }

ActivityInput start_entry(const FleetRunDetail& run, const std::vector<std::string>& hosts, std::size_t skipped,
                          FleetSudoMode sudo) {
  std::string text = "Started fleet run \"" + run.summary.name + "\" on " + count_phrase(hosts.size());
  if (skipped > 0) text += " (" + std::to_string(skipped) + " could not run)";
  ActivityInput entry(ActivityKind::FleetRunStarted, std::move(text));
  json::Value::Object detail;
  detail.push_back(member("runId", run.summary.id.to_string()));
  json::Value::Array names;
  for (const std::string& name : hosts) names.emplace_back(name);
  detail.push_back(member("hosts", json::Value(std::move(names))));
  detail.push_back(member("skipped", skipped));
  const auto sudo_names = json_enum_names(sudo);
  detail.push_back(member("sudo", std::string(sudo_names[static_cast<std::size_t>(sudo)])));
  detail.push_back(member("rerunOf", run.summary.rerun_of ? json::Value(run.summary.rerun_of->to_string()) : json::Value()));
  entry.detail = json::Value(std::move(detail));
  return entry;
}

tl::expected<void, CoreError> check_text(const std::string& text) {
  if (trim_white_space(text).empty()) return refuse("enter a command or script");
  if (text.size() > kMaxTextBytes) return refuse("the script is too long (at most 1 MiB)");
  if (text.find('\0') != std::string::npos) return refuse("the script contains a NUL character");
  return {};
}

// Everything the start does on the blocking pool: resolve, store, register.
struct Prepared {
  FleetRunDetail detail;
  std::vector<std::shared_ptr<const ResolvedTarget>> jobs;
  std::vector<std::uint32_t> index_map;
  std::vector<std::string> host_names;
  std::size_t skipped = 0;
};

tl::expected<Prepared, CoreError> prepare_run(Store& store, const FleetRunInput& input, const TargetSources& sources,
                                              std::optional<Uuid> rerun_of, std::int64_t started_at) {
  auto rows = resolve_fleet_targets(store, input, sources);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  const auto runnable = std::find_if(rows->begin(), rows->end(), [](const ResolvedTarget& r) { return !r.check.problem; });
  if (runnable == rows->end()) {
    const auto first = std::find_if(rows->begin(), rows->end(), [](const ResolvedTarget& r) { return r.check.problem.has_value(); });
    return refuse("none of the chosen hosts can run this: " + (first != rows->end() ? *first->check.problem : std::string()));
  }
  Prepared prepared;
  FleetRunDetail& detail = prepared.detail;
  detail.text = input.text;
  detail.summary.id = Uuid::v4();
  detail.summary.name = fleet_run_name(input.name, input.text);
  detail.summary.status = FleetRunStatus::Running;
  detail.summary.options = input.options;
  detail.summary.text_preview = fleet_output_preview(input.text);
  detail.summary.started_at = started_at;
  detail.summary.rerun_of = rerun_of;
  for (ResolvedTarget& row : *rows) {
    FleetHostResult result;
    result.index = static_cast<std::uint32_t>(detail.results.size());
    result.host_id = row.check.host_id;
    result.host_name = row.check.host_name;
    result.account_id = row.check.account_id;
    result.account_label = row.check.account_label;
    result.username = row.check.username;
    result.status = row.check.problem ? FleetHostStatus::Skipped : FleetHostStatus::Waiting;
    result.message = row.check.problem;
    if (row.check.problem) {
      ++prepared.skipped;
    } else {
      prepared.index_map.push_back(result.index);
      prepared.host_names.push_back(row.check.host_name);
      prepared.jobs.push_back(std::make_shared<const ResolvedTarget>(std::move(row)));
    }
    detail.results.push_back(std::move(result));
  }
  detail.summary.counts = counts_from_results(detail.results);
  if (auto stored = insert_fleet_run(store, detail); !stored) return tl::unexpected(std::move(stored.error()));
  return prepared;
}

asio::awaitable<Reply> start_fleet_run(FleetModule& module, FleetRunInput input, std::optional<Uuid> rerun_of) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  if (auto ok = check_text(input.text); !ok) co_return tl::unexpected(std::move(ok.error()));
  auto options = validate_fleet_options(input.options);
  if (!options) co_return tl::unexpected(std::move(options.error()));
  input.options = *options;
  // The connection context is made before anything is stored, so that a
  // run is never stored and registered without an executor to end it.
  auto ssh = context.ssh_context(input.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = context.connection_pool();
  auto executor = context.executor();
  if (!pool || !executor) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  TargetSources sources = target_sources(module);
  auto prepare = [store = *store, input, sources = std::move(sources), rerun_of, now = context.clock().system_ms()] {
    return prepare_run(*store, input, sources, rerun_of, now);
  };
  auto prepared = co_await run_blocking(context.blocking_pool(), std::move(prepare));
  if (!prepared) co_return tl::unexpected(std::move(prepared.error()));

  auto live = register_fleet_run(module.registry(), prepared->detail);
  publish_run(context, prepared->detail.summary);
  // The activity log writes to the store at once: from the blocking pool.
  auto log = [context = module.context_handle(),
              entry = start_entry(prepared->detail, prepared->host_names, prepared->skipped, input.options.sudo)]() mutable {
    context->log_activity(std::move(entry));
    return true;
  };
  co_await run_blocking(context.blocking_pool(), std::move(log));

  FleetHostEnv env{pool, std::move(*ssh), *store, context.blocking_handle(), input.options.sudo != FleetSudoMode::None};
  FleetLaunch launch;
  launch.context = module.context_handle();
  launch.registry = module.registry_handle();
  launch.store = *store;
  launch.live = live;
  launch.work = std::make_shared<CommandRunWork>(std::move(env), std::move(prepared->jobs), input.text,
                                                 input.options.health_check);
  launch.index_map = std::move(prepared->index_map);
  launch.mode.rolling = input.options.mode == FleetRunMode::Rolling;
  launch.mode.concurrency = input.options.concurrency;
  launch.mode.batch_size = input.options.batch_size;
  launch.mode.stop_on_failure = input.options.stop_on_failure;
  launch.mode.health_check = input.options.health_check.has_value();
  launch.times.time_limit = std::chrono::seconds(input.options.timeout_secs);
  launch_fleet_run(*executor, std::move(launch));
  co_return api::Response::of(api::ResponseKind::FleetRun, prepared->detail);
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

asio::awaitable<Reply> start_run(FleetModule& module, api::StartFleetRun& fields) {
  co_return co_await start_fleet_run(module, fields.input, std::nullopt);
}

Reply cancel_run(FleetModule& module, api::CancelFleetRun& fields) {
  if (auto store = module.context().store(); !store) return tl::unexpected(std::move(store.error()));
  if (!module.registry().cancel(fields.id)) return refuse("this run is not running");
  return api::Response::unit();
}

Reply list_runs(FleetModule& module, api::ListFleetRuns& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto page = list_fleet_runs(**store, fields.before, fields.limit);
  if (!page) return tl::unexpected(std::move(page.error()));
  for (FleetRun& run : page->runs) {
    if (auto live = module.registry().get(run.id)) {
      std::lock_guard lock(live->state_mutex);
      run = live->state.summary;
    }
  }
  return api::Response::of(api::ResponseKind::FleetRuns, *page);
}

tl::expected<FleetRunDetail, CoreError> read_run(FleetModule& module, Store& store, const Uuid& id) {
  if (auto live = module.registry().get(id)) {
    std::lock_guard lock(live->state_mutex);
    return live->state;
  }
  return get_fleet_run(store, id);
}

tl::expected<FleetOutput, CoreError> read_output(FleetModule& module, Store& store, const Uuid& id, std::uint32_t index) {
  if (auto live = module.registry().get(id)) {
    std::shared_ptr<RunOutput> output;
    {
      std::lock_guard lock(live->outputs_mutex);
      if (auto found = live->outputs.find(index); found != live->outputs.end()) output = found->second;
    }
    if (output) return FleetOutput{id, index, output->text(), output->total(), output->truncated()};
    bool finished = false;
    {
      std::lock_guard lock(live->state_mutex);
      finished = index < live->state.results.size() && is_final(live->state.results[index].status) &&
                 live->state.results[index].started_at.has_value();
    }
    if (!finished) return FleetOutput{id, index, {}, 0, false};
  }
  return fleet_output(store, id, index);
}

Reply get_run(FleetModule& module, api::GetFleetRun& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto run = read_run(module, **store, fields.id);
  if (!run) return tl::unexpected(std::move(run.error()));
  return api::Response::of(api::ResponseKind::FleetRun, *run);
}

Reply get_output(FleetModule& module, api::GetFleetOutput& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto output = read_output(module, **store, fields.run_id, fields.index);
  if (!output) return tl::unexpected(std::move(output.error()));
  return api::Response::of(api::ResponseKind::FleetOutput, *output);
}

std::vector<FleetTarget> select_rerun_targets(const FleetRunDetail& run, RerunScope scope) {
  std::vector<FleetTarget> targets;
  for (const FleetHostResult& result : run.results) {
    if (!result.host_id) continue;
    bool picked = counts_as_failed(result.status);
    if (scope == RerunScope::NotSucceeded) {
      picked = picked || result.status == FleetHostStatus::Cancelled ||
               (result.status == FleetHostStatus::Skipped && result.message == "Not run: the run stopped after a failure");
    }
    if (picked) targets.push_back(FleetTarget{result.host_id, result.account_id, std::nullopt});
  }
  return targets;
}

asio::awaitable<Reply> rerun_run(FleetModule& module, api::RerunFleetRun& fields) {
  const ModuleContext& context = module.context();
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto read = [&module, store = *store, id = fields.id] { return read_run(module, *store, id); };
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

Reply delete_run(FleetModule& module, api::DeleteFleetRun& fields) {
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  if (module.registry().get(fields.id)) return refuse("this run is still running; cancel it first");
  auto deleted = delete_fleet_run(**store, fields.id);
  if (!deleted) return tl::unexpected(std::move(deleted.error()));
  if (!*deleted) return tl::unexpected(CoreError::not_found("that fleet run is no longer kept"));
  module.context().publish(Event(EventKind::FleetRunsRemoved, FleetRunsRemoved{{fields.id}}));
  return api::Response::unit();
}

std::string host_label(const FleetHostResult& r) {
  if (r.account_label) return r.host_name + " as " + r.username + " (" + *r.account_label + ")";
  if (!r.username.empty()) return r.host_name + " as " + r.username;
  return r.host_name;
}

Reply save_output(FleetModule& module, api::SaveFleetOutput& fields) {
  const std::string_view path = trim_white_space(fields.path);
  if (path.empty()) return refuse("choose where to save the output");
  auto store = module.context().store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto run = read_run(module, **store, fields.run_id);
  if (!run) return tl::unexpected(std::move(run.error()));
  std::string content;
  if (fields.index) {
    auto output = read_output(module, **store, fields.run_id, *fields.index);
    if (!output) return tl::unexpected(std::move(output.error()));
    content = std::move(output->output);
  } else {
    for (const FleetHostResult& r : run->results) {
      content += "===== " + host_label(r) + ": " + std::string(as_str(r.status));
      if (r.exit_code) content += ", exit status " + std::to_string(*r.exit_code);
      if (r.message) content += " (" + *r.message + ")";
      content += " =====\n";
      if (auto output = read_output(module, **store, fields.run_id, r.index)) content += output->output;
      if (content.back() != '\n') content += '\n';
      content += '\n';
    }
  }
  // The output may hold secrets: the file is private, and replaced whole.
  if (auto written = write_file_atomic(expand_home(path), content, 0600); !written) {
    return tl::unexpected(CoreError::io(written.error()));
  }
  return api::Response::unit();
}

}  // namespace

void add_fleet_methods(MethodRegistry& r) {
  r.add<api::PreviewFleetRun, &preview_fleet_run>();
  r.add<api::StartFleetRun, &start_run>();
  r.add<api::CancelFleetRun, &cancel_run>();
  r.add<api::ListFleetRuns, &list_runs>();
  r.add<api::GetFleetRun, &get_run>();
  r.add<api::GetFleetOutput, &get_output>();
  r.add<api::RerunFleetRun, &rerun_run>();
  r.add<api::DeleteFleetRun, &delete_run>();
  r.add<api::SaveFleetOutput, &save_output>();
}

}  // namespace qor::methods
