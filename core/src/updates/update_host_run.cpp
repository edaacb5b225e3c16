// One host of an update run: install what the run's scope asks for, check
// what is left, reboot when the plan allows, wait for a new boot id, check
// again. Everything the work does is noted in the host's output as
// "[updates] " lines.
//
// A host is back only once it reports a boot id other than the one read
// before the reboot; when the check gave none, the boot id is read before
// the reboot command runs, so a probe that reaches the host before it went
// down is never taken for its return.

#include <utility>

#include "qor/base/core_error.hpp"
#include "qor/base/text.hpp"
#include "qor/fleet/run_output.hpp"
#include "qor/remote/runner.hpp"
#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/updates/update_checker.hpp"
#include "updates/update_host_check.hpp"
#include "updates/update_registries.hpp"
#include "updates/update_run_start.hpp"

namespace qor {
namespace {

constexpr auto kInstallLimit = std::chrono::seconds(172'800);
constexpr auto kRebootCommandLimit = std::chrono::seconds(30);
constexpr auto kProbeLimit = std::chrono::seconds(20);
constexpr auto kProbePause = std::chrono::seconds(3);

void run_note(RunOutput& output, const std::string& text) { output.note("[updates] " + text); }

// The output summary of a collected run: its error text when that holds
// anything, else its standard output.
std::string run_summary(const RemoteOutput& ran) {
  return output_summary(trim_white_space(ran.err).empty() ? ran.out : ran.err);
}

ConnectSpec private_update_spec(const ConnectSpec& spec) {
  ConnectSpec copy = spec;
  copy.pool_key = "updates:" + Uuid::v4().to_string();
  return copy;
}

std::shared_ptr<ConnectionPool> private_pool(const UpdateRunEnv& env) {
  return ConnectionPool::create(env.pool->executor(), env.pool->clock());
}

struct Recheck {
  bool cancelled = false;
  std::optional<PosixCheckResult> result;
};

asio::awaitable<Recheck> recheck_after_update(const UpdateRunEnv& env, const UpdateHostJob& job, RunOutput& output,
                                              std::shared_ptr<ConnectionPool> pool, const SshContext& ssh,
                                              const CancellationToken& stop) {
  run_note(output, "Checking what is left");
  HostCheckEnv check_env{env.ports, env.registries, std::move(pool), ssh};
  auto check = check_host_updates(std::move(check_env), job.host_id, CheckMode::AfterInstall);
  auto checked = co_await with_cancellation(stop, std::move(check));
  if (!checked) co_return Recheck{true, std::nullopt};
  if (!*checked) {
    run_note(output, "The check failed: " + error_sentence(checked->error()));
    co_return Recheck{};
  }
  const UpdateCheckOutcome& outcome = (*checked)->outcome;
  if (outcome.error) {
    run_note(output, "The check failed: " + *outcome.error);
  } else {
    run_note(output, update_summary_text(outcome.packages.size(), outcome.security, outcome.reboot_required));
  }
  co_return Recheck{false, std::move(**checked)};
}

// The boot id a fresh connection reports; none when the probe failed.
struct Probe {
  bool answered = false;
  std::string boot_id;
};

asio::awaitable<Probe> probe_boot_id(const UpdateRunEnv& env, const UpdateHostJob& job,
                                     const UpdatePlatform& platform) {
  auto pool = private_pool(env);
  RemoteCommand command = platform.script_command(platform.boot_id_script());
  command.timeout = kProbeLimit;
  RemoteTarget target{pool, env.unattended, private_update_spec(job.spec)};
  auto ran = co_await run_remote_command(std::move(target), std::move(command));
  co_await pool->close_all();
  if (!ran || ran->exit_status.value_or(1) != 0) co_return Probe{};
  const MarkerOutput markers = parse_marker_output(ran->out);
  const std::string* value = markers.first("bootid");
  co_return Probe{true, value ? *value : std::string()};
}

// The reboot and the wait for the host's return: the seconds it took, or
// why it failed.
asio::awaitable<tl::expected<std::uint64_t, std::string>> reboot_host(const UpdateRunEnv& env, UpdateHostJob& job,
                                                                      RunOutput& output, std::string boot_before,
                                                                      const CancellationToken& stop) {
  const UpdatePlatform& platform = job.platform();
  Clock& clock = *env.ports.run.clock;
  run_note(output, "Rebooting");
  const Clock::time_point started = clock.now();
  if (boot_before.empty()) {
    const Probe before = co_await probe_boot_id(env, job, platform);
    boot_before = before.boot_id;
  }

  RemoteCommand command = platform.script_command(platform.reboot_script());
  command.timeout = kRebootCommandLimit;
  RemoteTarget target{env.pool, env.ssh, job.spec};
  auto reboot = run_remote_command(std::move(target), std::move(command));
  auto ran = co_await with_cancellation(stop, std::move(reboot));
  if (!ran) co_return tl::unexpected(std::string("Stopped before the reboot"));
  if (!*ran) {
    run_note(output, "The connection closed (" + error_sentence(ran->error()) + "), as expected");
  } else {
    const RemoteOutput& done = **ran;
    const std::string summary = run_summary(done);
    if (done.exit_status == kRebootNotAllowed) {
      output.push(0, summary + "\n");
      co_return tl::unexpected(summary);
    }
    const MarkerOutput markers = parse_marker_output(done.out);
    if (const std::string* chosen = markers.first("reboot")) run_note(output, "Ran " + *chosen);
    if (boot_before.empty()) {
      if (const std::string* id = markers.first("bootid")) boot_before = *id;
    }
    if (done.exit_status.value_or(0) != 0 && !summary.empty()) output.push(1, summary + "\n");
  }

  const std::uint64_t limit_secs = static_cast<std::uint64_t>(job.reboot_limit.count());
  const std::string limit_text = format_secs_or_minutes(limit_secs);
  run_note(output, "Waiting for " + job.host_name + " to come back (up to " + limit_text + ")");
  bool seen_down = false;
  Clock::time_point next = clock.now() + kProbePause;
  for (;;) {
    auto pause = clock.sleep_until(next);
    const auto slept = co_await with_cancellation(stop, std::move(pause));
    if (!slept) {
      co_return tl::unexpected(std::string("Stopped while waiting for the host to come back"));
    }
    if (clock.now() - started > job.reboot_limit) {
      co_return tl::unexpected(seen_down ? job.host_name + " did not come back within " + limit_text + " after the reboot"
                                         : job.host_name + " did not restart within " + limit_text + " (it stayed up)");
    }
    const Probe probe = co_await probe_boot_id(env, job, platform);
    next = clock.now() + kProbePause;
    if (!probe.answered) {
      seen_down = true;
      continue;
    }
    // With no boot id to compare (the host never reported one), an answer
    // after the host was seen down is its return.
    const bool back = !probe.boot_id.empty() && !boot_before.empty() ? !platform.same_boot(probe.boot_id, boot_before)
                                                                      : seen_down;
    if (back) break;
  }
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
  run_note(output, job.host_name + " is back after " + std::to_string(took) + " s");
  co_return static_cast<std::uint64_t>(took);
}

// A security install on an apt host installs what a check run just
// before it counts as security updates and finds installable, by the
// check's own reading; one that cannot be installed now is left out and
// named, so it does not block the others. Other managers choose their
// security updates themselves.
struct Chosen {
  SecuritySelection selection;
  std::optional<std::string> failure;
};

asio::awaitable<Chosen> choose_security_updates(const UpdateRunEnv& env, const UpdateHostJob& job,
                                                const UpdatePlatform& platform) {
  Chosen chosen;
  if (platform.is_windows() || (job.manager && *job.manager != PackageManager::Apt)) co_return chosen;
  RemoteTarget target{env.pool, env.ssh, job.spec};
  const PosixCheckResult check = co_await run_update_check(platform, std::move(target));
  const std::optional<PackageManager>& manager = check.outcome.manager;
  if (manager && *manager != PackageManager::Apt) co_return chosen;
  chosen.selection = security_selection(check);
  // Nothing chosen because the check could not tell is no "nothing to
  // install".
  if (check.outcome.error && chosen.selection.install.empty()) chosen.failure = *check.outcome.error;
  co_return chosen;
}

bool reboot_wanted(const UpdateRunEnv& env, const UpdateHostJob& job, RunOutput& output, bool required) {
  switch (job.reboot.kind) {
    case RebootPlan::Kind::Never:
      if (required) run_note(output, "The host needs a reboot");
      return false;
    case RebootPlan::Kind::IfRequired: return required;
    case RebootPlan::Kind::Always: return true;
    case RebootPlan::Kind::IfRequiredInWindow:
      if (!required) return false;
      if (job.reboot.window &&
          current_window(env.ports.run.clock->system_ms(), *job.reboot.window, env.registries->zone())) {
        return true;
      }
      run_note(output, "A reboot is needed; it waits for the next maintenance window");
      return false;
  }
  return false;
}

}  // namespace

asio::awaitable<HostRunOutcome> run_host_update(UpdateRunEnv env, std::shared_ptr<UpdateHostJob> job,
                                                std::shared_ptr<RunOutput> output, CancellationToken stop) {
  RemoteTarget probe{env.pool, env.ssh, job->spec};
  auto detected = co_await detect_update_platform(std::move(probe), job->manager);
  if (!detected) co_return HostRunOutcome::error(error_sentence(detected.error()));
  job->set_platform(**detected);
  const UpdatePlatform& platform = job->platform();

  if (job->scope != UpdateScope::RebootOnly) {
    run_note(*output, std::string("Installing ") + (job->scope == UpdateScope::Security ? "security updates" : "all updates") +
                      " on " + job->host_name);
    SecuritySelection selection;
    if (job->scope == UpdateScope::Security) {
      auto chosen = co_await with_cancellation(stop, choose_security_updates(env, *job, platform));
      if (!chosen) co_return HostRunOutcome::cancelled();
      if (chosen->failure) co_return HostRunOutcome::error(std::move(*chosen->failure));
      selection = std::move(chosen->selection);
      if (!selection.rejected.empty()) {
        std::string names;
        for (const std::string& name : selection.rejected) names += " " + name;
        run_note(*output, "Not installing what are not package names:" + names);
      }
    }
    RemoteCommand command = platform.script_command(platform.install_script(job->scope, selection));
    command.timeout = kInstallLimit;
    auto splitter = std::make_shared<UpdateOutputSplitter>(output, platform.is_windows());
    RemoteTarget target{env.pool, env.ssh, job->spec};
    RemoteOutputCallback sink = [splitter](int stream, std::string_view chunk) { splitter->push(stream, chunk); };
    auto ran = co_await run_remote_streaming(std::move(target), std::move(command), std::move(sink), stop);
    if (!ran) co_return HostRunOutcome::error(error_sentence(ran.error()));
    if (ran->kind == StreamEnd::Kind::Cancelled) co_return HostRunOutcome::cancelled();
    if (auto line = platform.install_summary(splitter->markers())) run_note(*output, *line);
    if (ran->exit_status != 0u) {
      if (ran->exit_status == kInstallWouldRemove && !platform.is_windows()) run_note(*output, "Nothing was installed");
      co_await recheck_after_update(env, *job, *output, env.pool, env.ssh, stop);
      if (ran->exit_status) {
        if (auto text = platform.exit_message(*ran->exit_status, splitter->markers(), splitter->tail())) {
          co_return HostRunOutcome::error(std::move(*text));
        }
      }
      co_return HostRunOutcome::finished(ran->exit_status);
    }
    job->change_progress([](UpdateHostProgress& p) { p.installed = true; });
  }

  const Recheck left = co_await recheck_after_update(env, *job, *output, env.pool, env.ssh, stop);
  if (left.cancelled) co_return HostRunOutcome::cancelled();
  const bool required = left.result && left.result->outcome.reboot_required;
  const std::string boot_before = left.result ? left.result->boot_id : std::string();
  if (!reboot_wanted(env, *job, *output, required)) co_return HostRunOutcome::finished(0);

  auto back = co_await reboot_host(env, *job, *output, boot_before, stop);
  if (!back) {
    job->change_progress([](UpdateHostProgress& p) { p.reboot_failed = true; });
    co_return HostRunOutcome::error(std::move(back.error()));
  }
  job->change_progress([&](UpdateHostProgress& p) {
    p.rebooted = true;
    p.back_after_secs = *back;
  });
  auto pool = private_pool(env);
  const Recheck after = co_await recheck_after_update(env, *job, *output, pool, env.unattended, stop);
  co_await pool->close_all();
  if (after.cancelled) co_return HostRunOutcome::cancelled();
  co_return HostRunOutcome::finished(0);
}

asio::awaitable<HostRunOutcome> update_health_check(UpdateRunEnv env, std::string command_text,
                                                    std::shared_ptr<UpdateHostJob> job,
                                                    std::shared_ptr<RunOutput> output, CancellationToken stop) {
  output->note("[health check] " + command_text);
  auto pool = private_pool(env);
  const UpdatePlatform& platform = job->platform();
  RemoteCommand command = platform.text_command(command_text);
  command.timeout = kInstallLimit;
  RemoteTarget target{pool, env.unattended, private_update_spec(job->spec)};
  RemoteOutputCallback sink = [output](int stream, std::string_view chunk) { output->push(stream, chunk); };
  auto ran = co_await run_remote_streaming(std::move(target), std::move(command), std::move(sink), stop);
  co_await pool->close_all();
  if (!ran) co_return HostRunOutcome::error(error_sentence(ran.error()));
  if (ran->kind == StreamEnd::Kind::Cancelled) co_return HostRunOutcome::cancelled();
  co_return HostRunOutcome::finished(ran->exit_status);
}

}  // namespace qor
