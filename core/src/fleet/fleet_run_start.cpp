// Starting a command run. The run is stored, then registered, then handed
// to the launcher with each host's work; the reply does not wait for any
// host.

#include "fleet/fleet_run_start.hpp"

#include <algorithm>
#include <chrono>

#include "fleet/fleet_launch.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/base/text.hpp"
#include "qor/events/events.hpp"
#include "qor/fleet/fleet_executor.hpp"
#include "qor/fleet/fleet_host.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

constexpr std::size_t kMaxTextBytes = 1'048'576;

json::Value::Member member(std::string key, json::Value value) { return json::Value::Member{std::move(key), std::move(value)}; }

void publish_run(const EventPort& events, FleetRun summary) {
  events.publish(Event(EventKind::FleetRunChanged, FleetRunChanged{std::move(summary)}));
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
  detail.push_back(activity_hosts_member(result_host_ids(run.results)));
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

}  // namespace

asio::awaitable<tl::expected<FleetRunDetail, CoreError>> start_command_run(FleetRunPorts ports,
                                                                           std::shared_ptr<FleetRunRegistry> registry,
                                                                           FleetRunInput input, TargetSources sources,
                                                                           std::optional<Uuid> rerun_of) {
  auto store = ports.store->store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  if (auto ok = check_text(input.text); !ok) co_return tl::unexpected(std::move(ok.error()));
  auto options = validate_fleet_options(input.options);
  if (!options) co_return tl::unexpected(std::move(options.error()));
  input.options = *options;
  // The connection context is made before anything is stored, so that a
  // run is never stored and registered without an executor to end it.
  auto ssh = ports.connect->ssh_context(input.origin);
  if (!ssh) co_return tl::unexpected(std::move(ssh.error()));
  auto pool = ports.connect->connection_pool();
  auto executor = ports.connect->executor();
  if (!pool || !executor) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));

  auto prepare = [store = *store, input, sources = std::move(sources), rerun_of, now = ports.clock->system_ms()] {
    return prepare_run(*store, input, sources, rerun_of, now);
  };
  auto prepared = co_await run_blocking(*ports.blocking, std::move(prepare));
  if (!prepared) co_return tl::unexpected(std::move(prepared.error()));

  auto live = register_fleet_run(*registry, prepared->detail);
  publish_run(*ports.events, prepared->detail.summary);
  // The activity log writes to the store at once: from the blocking pool.
  auto log = [activity = ports.activity,
              entry = start_entry(prepared->detail, prepared->host_names, prepared->skipped, input.options.sudo)]() mutable {
    activity->log_activity(std::move(entry));
    return true;
  };
  co_await run_blocking(*ports.blocking, std::move(log));

  FleetHostEnv env{pool, std::move(*ssh), *store, ports.blocking, input.options.sudo != FleetSudoMode::None,
                   std::chrono::seconds(input.options.timeout_secs)};
  FleetLaunch launch;
  launch.ports = std::move(ports);
  launch.registry = registry;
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
  co_return std::move(prepared->detail);
}


}  // namespace qor
