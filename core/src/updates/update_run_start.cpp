// Update runs: planning a request's hosts, and the start that every update
// run goes through. A started run is a fleet run of kind "updates" through
// the fleet launcher, with each host's work and save step its own: the
// save step closes the host's part in its stored update state, its
// activity entries and its row.
//
// A host belongs to at most one update run: the planning only reads the
// map of hosts in runs, and the start takes its hosts in that map under
// one lock before anything is stored, so of two starts that raced for a
// host only the first gets it; the second skips it.

#include "updates/update_run_start.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "fleet/fleet_launch.hpp"
#include "qor/activity/activity_input.hpp"
#include "qor/events/events.hpp"
#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/inventory/host.hpp"
#include "qor/module/on_store.hpp"
#include "qor/module/on_store.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"
#include "updates/update_host_check.hpp"
#include "updates/update_registries.hpp"

namespace qor {
namespace {

constexpr Logger kUpdatesLog{"qor::updates"};
constexpr std::uint32_t kParallelHosts = 4;

json::Value::Member run_member(std::string key, json::Value value) { return json::Value::Member{std::move(key), std::move(value)}; }

std::string_view run_scope_name(UpdateScope scope) { return json_enum_names(scope)[static_cast<std::size_t>(scope)]; }

std::string run_manager_text(const std::optional<PackageManager>& manager) {
  if (!manager) return "not checked yet";
  switch (*manager) {
    case PackageManager::Apt: return "apt";
    case PackageManager::Dnf: return "dnf";
    case PackageManager::Yum: return "yum";
    case PackageManager::Zypper: return "zypper";
    case PackageManager::Pacman: return "pacman";
    case PackageManager::Apk: return "apk";
    case PackageManager::FreebsdPkg: return "pkg";
    case PackageManager::WindowsUpdate: return "Windows Update";
  }
  return "not checked yet";
}

std::string upper_first_letter(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string run_hosts_phrase(std::size_t n) { return std::to_string(n) + (n == 1 ? " host" : " hosts"); }

}  // namespace

UpdateHostPlan plan_update_host(Store& store, const UpdateContext& context, const UpdateRegistries& registries,
                                const Uuid& host_id, UpdateScope scope, const RebootPlan& reboot) {
  UpdateHostPlan plan;
  plan.host_id = host_id;
  const HostUpdateState state = update_state_of(context, host_id);
  auto host = context.hosts.find(host_id);
  plan.host_name = host != context.hosts.end() ? host->second->name : "Deleted host";
  plan.checked_at_ms = state.checked_at_ms;
  plan.base_update = state.base_update;
  plan.reboot_required = state.reboot_required;
  plan.manager = state.manager;
  if (scope == UpdateScope::Security) {
    for (const PendingPackage& p : state.packages) {
      if (p.security) plan.packages.push_back(p);
    }
  } else if (scope == UpdateScope::All) {
    plan.packages = state.packages;
  }
  if (scope == UpdateScope::RebootOnly) {
    plan.command = "reboot";
  } else if (state.manager) {
    plan.command = install_command_text(*state.manager, scope);
  }
  if (host == context.hosts.end()) {
    plan.skip_reason = "This host was deleted";
    return plan;
  }
  plan.account = update_admin_account(store, host_id);
  if (!plan.account) {
    plan.skip_reason = "No admin account: set up an admin account first";
    return plan;
  }
  auto resolved = resolve_jump_chain(store, host_id, plan.account->account_id);
  if (!resolved) {
    plan.skip_reason = upper_first_letter(error_sentence(resolved.error()));
    return plan;
  }
  if (registries.in_run(host_id)) {
    plan.skip_reason = "Already in an update run";
    return plan;
  }
  if (scope == UpdateScope::Security && state.manager && !manager_knows_security(*state.manager)) {
    plan.skip_reason = std::string(run_manager_text(state.manager)) +
                       " cannot tell security updates apart; install all updates instead";
    return plan;
  }
  if (scope != UpdateScope::RebootOnly) {
    if (!state.checked_at_ms) {
      plan.note = "Not checked yet: the run refreshes the package lists first";
    } else if (plan.packages.empty() && state.manager != PackageManager::Zypper) {
      plan.note = "Nothing was pending at the last check";
    }
  }
  const EffectiveUpdateSettings effective = resolve_update_settings(context, NodeRef::host(host_id));
  std::uint32_t minutes = effective.reboot_timeout_mins;
  const bool own_default = std::holds_alternative<SettingFromDefault>(effective.from.reboot_timeout_mins.value);
  if (state.manager == PackageManager::WindowsUpdate && own_default) minutes = std::max<std::uint32_t>(minutes, 30);
  minutes = std::max<std::uint32_t>(minutes, 1);

  auto job = std::make_shared<UpdateHostJob>();
  job->host_id = host_id;
  job->host_name = plan.host_name;
  job->spec = std::move(resolved->spec);
  job->scope = scope;
  job->reboot = reboot;
  job->reboot_limit = std::chrono::seconds(static_cast<std::int64_t>(minutes) * 60);
  job->health_check = effective.health_check;
  job->manager = state.manager;
  job->start_progress();
  plan.job = std::move(job);
  return plan;
}

tl::expected<UpdateRunPlan, CoreError> plan_update_run(Store& store, const UpdateRegistries& registries,
                                                       const UpdateRunInput& input) {
  auto context = load_update_context(store);
  if (!context) return tl::unexpected(std::move(context.error()));
  std::vector<Uuid> ids;
  std::unordered_set<Uuid> taken;
  for (const Uuid& id : input.host_ids) {
    if (taken.insert(id).second) ids.push_back(id);
  }
  std::optional<std::string> group_name;
  if (input.group_id) {
    auto group = context->groups.find(*input.group_id);
    if (group == context->groups.end()) return tl::unexpected(CoreError::not_found("group"));
    group_name = group->second->name;
    for (const Uuid& id : collect_subtree(context->tree, *input.group_id)) {
      if (taken.insert(id).second) ids.push_back(id);
    }
  }
  if (ids.empty()) return refuse("choose at least one host");
  UpdateRunPlan plan;
  if (input.rolling) {
    plan.rolling = *input.rolling;
  } else if (input.group_id) {
    plan.rolling = resolve_update_settings(*context, NodeRef::group(*input.group_id)).rolling;
  }
  const RebootPlan reboot = reboot_plan_for(input.scope, input.reboot);
  for (const Uuid& id : ids) plan.hosts.push_back(plan_update_host(store, *context, registries, id, input.scope, reboot));
  const std::string target = group_name                ? *group_name
                             : plan.hosts.size() == 1 ? plan.hosts.front().host_name
                                                      : std::to_string(plan.hosts.size()) + " hosts";
  if (input.scope == UpdateScope::RebootOnly) {
    plan.name = "Reboot " + target;
  } else {
    plan.name = std::string("Install ") + (input.scope == UpdateScope::Security ? "security updates" : "all updates") +
                " on " + target;
  }
  if (plan.rolling && plan.hosts.size() > 1) plan.name += " (rolling)";
  return plan;
}

namespace {

// --- The running run -----------------------------------------------------------

FleetRunStatus part_status(FleetHostStatus status) {
  switch (status) {
    case FleetHostStatus::Succeeded: return FleetRunStatus::Succeeded;
    case FleetHostStatus::Cancelled: return FleetRunStatus::Cancelled;
    case FleetHostStatus::Skipped: return FleetRunStatus::Stopped;
    default: return FleetRunStatus::Failed;
  }
}

// The activity entry of a host's finished part, if it has one.
std::optional<ActivityInput> part_activity(const FleetHostResult& result, const UpdateHostProgress& progress,
                                           const std::string& host_name) {
  const std::string back =
      progress.back_after_secs ? " (back after " + std::to_string(*progress.back_after_secs) + " s)" : std::string();
  const std::string message = result.message.value_or("");
  if (result.status == FleetHostStatus::Succeeded) {
    if (progress.installs && progress.installed) {
      return ActivityInput(ActivityKind::UpdatesInstalled,
                           "Installed updates on " + host_name + (progress.rebooted ? ", rebooted" + back : ""));
    }
    if (progress.rebooted) return ActivityInput(ActivityKind::HostRebooted, "Rebooted " + host_name + back);
    return std::nullopt;
  }
  if (!counts_as_failed(result.status)) return std::nullopt;
  if (progress.reboot_failed) {
    return ActivityInput(ActivityKind::HostRebootFailed, "Reboot of " + host_name + " failed: " + message);
  }
  return ActivityInput(ActivityKind::UpdateInstallFailed, "Updates failed on " + host_name + ": " + message);
}

// Each host installs and reboots as its plan says; a host's final result
// also closes its part in its stored update state, its activity entry and
// its row, and the run's end frees its hosts for other runs.
class UpdateRunWork final : public FleetRunWork {
 public:
  UpdateRunWork(UpdateRunEnv env, std::vector<std::shared_ptr<UpdateHostJob>> jobs, Uuid run_id, bool automatic)
      : env_(std::move(env)), jobs_(std::move(jobs)), run_id_(run_id), automatic_(automatic) {}

  asio::awaitable<HostRunOutcome> host_work(std::size_t position, std::shared_ptr<RunOutput> output,
                                            CancellationToken stop) override {
    return run_host_update(env_, jobs_[position], std::move(output), std::move(stop));
  }
  bool has_health_check(std::size_t position) const override { return jobs_[position]->health_check.has_value(); }
  asio::awaitable<HostRunOutcome> health_check(std::size_t position, std::shared_ptr<RunOutput> output,
                                               CancellationToken stop) override {
    return update_health_check(env_, *jobs_[position]->health_check, jobs_[position], std::move(output),
                               std::move(stop));
  }

  asio::awaitable<void> host_finished(std::size_t position, const FleetHostResult& result) override {
    const UpdateHostJob& job = *jobs_[position];
    const UpdatePorts& ports = env_.ports;
    UpdateRegistries& registries = *env_.registries;
    registries.release_host(run_id_, job.host_id);
    auto close = [this, &ports, &registries, &job, &result](Store& store) -> tl::expected<bool, CoreError> {
      const UpdateHostProgress progress = job.progress();
      auto stored = modify_update_state(store, job.host_id, [&](HostUpdateState& state) {
        state.last_run = HostUpdateRun{run_id_,          part_status(result.status), progress.installed,
                                       progress.rebooted, result.finished_at,         result.message,
                                       automatic_};
      });
      if (!stored) kUpdatesLog.warn("update run: could not save the host's state: " + stored.error().message());
      if (auto entry = part_activity(result, progress, job.host_name)) {
        entry->host_id = job.host_id;
        entry->host_name = job.host_name;
        // The run went through the host's admin account; name it as
        // account changes name one.
        if (!result.username.empty()) {
          entry->account = result.account_label ? *result.account_label + " (" + result.username + ")" : result.username;
        }
        json::Value::Object detail;
        detail.push_back(run_member("runId", run_id_.to_string()));
        detail.push_back(run_member("automatic", automatic_));
        entry->detail = json::Value(std::move(detail));
        ports.run.activity->log_activity(std::move(*entry));
      }
      publish_host_update_row(ports, registries, store, job.host_id);
      return true;
    };
    co_await ports.run.store->on_store(std::move(close));
  }

  void run_removed(const FleetRunDetail& /*run*/) override { env_.registries->release_run(run_id_); }

 private:
  UpdateRunEnv env_;
  std::vector<std::shared_ptr<UpdateHostJob>> jobs_;
  Uuid run_id_;
  bool automatic_ = false;
};

struct PreparedRun {
  FleetRunDetail detail;
  std::vector<std::shared_ptr<UpdateHostJob>> jobs;
  std::vector<std::uint32_t> index_map;
  std::vector<std::string> host_names;
  std::size_t skipped = 0;
  UpdateScope scope = UpdateScope::All;
};

PreparedRun prepare_update_run(const Uuid& run_id, std::int64_t started_at, std::string name,
                               std::vector<UpdateHostPlan> plans, bool rolling) {
  PreparedRun prepared;
  FleetRunDetail& detail = prepared.detail;
  std::vector<std::string> lines;
  std::chrono::seconds longest_reboot{60};
  bool windows = false;
  std::set<std::string> checks;
  const UpdateHostPlan* first = nullptr;
  for (UpdateHostPlan& plan : plans) {
    FleetHostResult result;
    result.index = static_cast<std::uint32_t>(detail.results.size());
    result.host_id = plan.host_id;
    result.host_name = plan.host_name;
    if (plan.account) {
      result.account_id = plan.account->account_id;
      if (plan.account->account_id) result.account_label = plan.account->label;
      result.username = plan.account->username;
    }
    lines.push_back(plan.host_name + " (" + run_manager_text(plan.manager) + "): " +
                    plan.command.value_or("detected on the host"));
    if (plan.job) {
      result.status = FleetHostStatus::Waiting;
      if (!first) first = &plan;
      prepared.index_map.push_back(result.index);
      prepared.host_names.push_back(plan.host_name);
      longest_reboot = std::max(longest_reboot, plan.job->reboot_limit);
      windows = windows || plan.manager == PackageManager::WindowsUpdate;
      if (plan.job->health_check) checks.insert(*plan.job->health_check);
      prepared.jobs.push_back(plan.job);
    } else {
      result.status = FleetHostStatus::Skipped;
      result.message = plan.skip_reason;
      result.finished_at = started_at;
      ++prepared.skipped;
    }
    detail.results.push_back(std::move(result));
  }
  prepared.scope = first ? first->job->scope : UpdateScope::All;
  const std::string scope_text = !first                                       ? "all updates"
                                 : first->job->scope == UpdateScope::Security  ? "security updates"
                                 : first->job->scope == UpdateScope::RebootOnly ? "nothing (reboot only)"
                                                                                : "all updates";
  const std::string reboot_text = first ? std::string(reboot_plan_text(first->job->reboot)) : "no reboot";
  std::string text = "Host updates: install " + scope_text + "; " + reboot_text +
                     (rolling ? "; one host at a time, stopping at the first failure" : "");
  for (const std::string& line : lines) text += "\n" + line;

  FleetRunOptions& options = detail.summary.options;
  options.sudo = FleetSudoMode::Passwordless;
  options.mode = rolling ? FleetRunMode::Rolling : FleetRunMode::Parallel;
  options.concurrency = kParallelHosts;
  options.batch_size = 1;
  options.stop_on_failure = rolling;
  options.health_check = rolling && checks.size() == 1 ? std::optional<std::string>(*checks.begin()) : std::nullopt;
  options.timeout_secs = static_cast<std::uint32_t>(longest_reboot.count()) + (windows ? 15'000 : 5'400) + 300;

  detail.text = std::move(text);
  detail.summary.id = run_id;
  detail.summary.name = std::move(name);
  detail.summary.status = FleetRunStatus::Running;
  detail.summary.text_preview = fleet_output_preview(detail.text);
  detail.summary.started_at = started_at;
  detail.summary.kind = FleetRunKind::Updates;
  detail.summary.counts = counts_from_results(detail.results);
  return prepared;
}

ActivityInput start_entry(const PreparedRun& run, bool automatic) {
  std::string text = std::string(automatic ? "Started automatic update run \"" : "Started update run \"") +
                     run.detail.summary.name + "\" on " + run_hosts_phrase(run.jobs.size());
  if (run.skipped > 0) text += " (" + std::to_string(run.skipped) + " could not run)";
  ActivityInput entry(ActivityKind::UpdateRunStarted, std::move(text));
  json::Value::Object detail;
  detail.push_back(run_member("runId", run.detail.summary.id.to_string()));
  json::Value::Array names;
  for (const std::string& name : run.host_names) names.emplace_back(name);
  detail.push_back(run_member("hosts", json::Value(std::move(names))));
  detail.push_back(run_member("skipped", run.skipped));
  detail.push_back(run_member("rolling", run.detail.summary.options.mode == FleetRunMode::Rolling));
  detail.push_back(run_member("automatic", automatic));
  detail.push_back(run_member("scope", std::string(run_scope_name(run.scope))));
  detail.push_back(activity_hosts_member(result_host_ids(run.detail.results)));
  entry.detail = json::Value(std::move(detail));
  return entry;
}

}  // namespace

asio::awaitable<tl::expected<FleetRunDetail, CoreError>> start_update_run(UpdatePorts ports,
                                                                          std::shared_ptr<UpdateRegistries> registries_handle,
                                                                          std::shared_ptr<Store> store, SshContext ssh,
                                                                          std::string name,
                                                                          std::vector<UpdateHostPlan> plans,
                                                                          bool rolling, bool automatic) {
  auto pool = ports.run.connect->connection_pool();
  auto executor = ports.run.connect->executor();
  if (!pool || !executor) co_return tl::unexpected(CoreError::internal("the engine's runtime has not started"));
  // Both connection contexts are made before anything is stored, so that
  // a run is never stored and registered without an executor to end it.
  auto unattended = ports.unattended->unattended_ssh_context();
  if (!unattended) co_return tl::unexpected(std::move(unattended.error()));

  const Uuid run_id = Uuid::v4();
  const std::int64_t started_at = ports.run.clock->system_ms();
  UpdateRegistries& registries = *registries_handle;
  std::vector<Uuid> wanted;
  for (const UpdateHostPlan& plan : plans) {
    if (plan.job) wanted.push_back(plan.host_id);
  }
  const std::vector<Uuid> taken = registries.claim_for_run(run_id, wanted);
  for (UpdateHostPlan& plan : plans) {
    if (plan.job && std::find(taken.begin(), taken.end(), plan.host_id) != taken.end()) {
      plan.job.reset();
      plan.skip_reason = "Already in an update run";
    }
  }
  const auto first_job = std::find_if(plans.begin(), plans.end(), [](const UpdateHostPlan& p) { return p.job != nullptr; });
  if (first_job == plans.end()) {
    const auto skipped = std::find_if(plans.begin(), plans.end(), [](const UpdateHostPlan& p) { return p.skip_reason.has_value(); });
    co_return refuse("none of the chosen hosts can run this: " +
                     (skipped != plans.end() ? *skipped->skip_reason : std::string()));
  }

  auto prepared = std::make_shared<PreparedRun>(prepare_update_run(run_id, started_at, std::move(name), std::move(plans), rolling));
  auto insert = [prepared, automatic](Store& s) -> tl::expected<bool, CoreError> {
    if (auto stored = insert_fleet_run(s, prepared->detail); !stored) return tl::unexpected(std::move(stored.error()));
    return true;
  };
  auto inserted = co_await ports.run.store->on_store(std::move(insert));
  if (!inserted) {
    registries.release_run(run_id);
    co_return tl::unexpected(std::move(inserted.error()));
  }

  std::shared_ptr<FleetRunRegistry> fleet = ports.fleet.handle();
  auto live = register_fleet_run(*fleet, prepared->detail);
  auto announce = [&, prepared](Store& s) -> tl::expected<bool, CoreError> {
    for (const auto& job : prepared->jobs) {
      auto begun = modify_update_state(s, job->host_id, [&](HostUpdateState& state) {
        state.last_run = HostUpdateRun{run_id, FleetRunStatus::Running, job->scope != UpdateScope::RebootOnly, false,
                                       std::nullopt, std::nullopt, automatic};
      });
      if (!begun) kUpdatesLog.warn("update run: could not mark " + job->host_name + ": " + begun.error().message());
    }
    ports.run.events->publish(Event(EventKind::FleetRunChanged, FleetRunChanged{prepared->detail.summary}));
    ports.run.activity->log_activity(start_entry(*prepared, automatic));
    for (const auto& job : prepared->jobs) publish_host_update_row(ports, registries, s, job->host_id);
    return true;
  };
  co_await ports.run.store->on_store(std::move(announce));

  FleetLaunch launch;
  launch.ports = ports.run;
  launch.registry = std::move(fleet);
  launch.store = store;
  launch.live = live;
  launch.work = std::make_shared<UpdateRunWork>(
      UpdateRunEnv{ports, registries_handle, pool, std::move(ssh), std::move(*unattended)}, prepared->jobs,
      run_id, automatic);
  launch.index_map = prepared->index_map;
  launch.mode.rolling = rolling;
  launch.mode.concurrency = kParallelHosts;
  launch.mode.batch_size = 1;
  launch.mode.stop_on_failure = rolling;
  launch.mode.health_check = rolling;
  launch.times.time_limit = std::chrono::seconds(prepared->detail.summary.options.timeout_secs);
  launch.times.grace = std::chrono::seconds(5);
  launch.times.tick = std::chrono::milliseconds(400);
  launch_fleet_run(*executor, std::move(launch));
  co_return prepared->detail;
}

}  // namespace qor
