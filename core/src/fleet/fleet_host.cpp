#include "qor/fleet/fleet_host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "qor/base/base64.hpp"
#include "qor/base/text.hpp"
#include "qor/fleet/fleet_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/remote/parsers.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/winhost/detect.hpp"
#include "qor/winhost/powershell.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

constexpr Logger kFleetLog{"qor::fleet"};
constexpr auto kRunLimit = std::chrono::seconds(172'800);
constexpr auto kCleanupLimit = 15s;
constexpr std::string_view kMarker = "QOR-FILE:";

RemoteTarget remote_of(const FleetHostEnv& env, const ResolvedTarget& target) {
  return RemoteTarget{env.pool, env.ssh, *target.connect};
}

RemoteCommand command_of(std::string text, const SudoMode& sudo, std::chrono::nanoseconds limit) {
  RemoteCommand command;
  command.command = std::move(text);
  command.sudo.kind = sudo.kind;
  command.sudo.password = sudo.password.clone();
  command.timeout = limit;
  return command;
}

// What the run printed, for failure texts: the first four non-empty lines.
std::string summary_of(std::string out, std::string err) {
  RemoteOutput output;
  output.out = from_utf8_lossy(out);
  output.err = from_utf8_lossy(err);
  return output_summary(output);
}

asio::awaitable<void> remove_remote_temp(FleetHostEnv env, std::shared_ptr<const ResolvedTarget> target,
                                         std::string quoted) {
  auto removed = co_await run_remote_command(remote_of(env, *target),
                                             command_of("rm -f -- " + quoted, SudoMode::none(), kCleanupLimit));
  (void)removed;  // best effort; nobody waits for it
}

void start_cleanup(const FleetHostEnv& env, std::shared_ptr<const ResolvedTarget> target, std::string quoted,
                   const asio::any_io_executor& executor) {
  asio::co_spawn(executor, remove_remote_temp(env, std::move(target), std::move(quoted)), asio::detached);
}

asio::awaitable<void> remember(const FleetHostEnv& env, const ResolvedTarget& target, bool windows) {
  if (!target.check.host_id || !env.store || !env.blocking) co_return;
  auto write = [store = env.store, id = *target.check.host_id, windows] {
    if (auto ok = remember_host_platform(*store, id, windows); !ok) {
      kFleetLog.debug("fleet: could not remember a host's platform: " + ok.error().message());
    }
    return true;
  };
  co_await run_blocking(*env.blocking, std::move(write));
}

asio::awaitable<HostRunOutcome> run_windows(FleetHostEnv env, std::shared_ptr<const ResolvedTarget> target,
                                            std::shared_ptr<RunOutput> output, CancellationToken stop,
                                            std::string text, bool main_run) {
  if (main_run) output->note(windows_run_note(env.sudo_asked, target->check.admin));
  RemoteCommand command = powershell_command_line(fleet_windows_wrapper(text));
  command.timeout = kRunLimit;
  auto converter = std::make_shared<LineEndingConverter>();
  const RemoteOutputCallback sink = [output, converter](int stream, std::string_view chunk) {
    const std::string converted = converter->convert(stream, chunk);
    if (!converted.empty()) output->push(stream, converted);
  };
  auto ran = co_await run_remote_streaming(remote_of(env, *target), std::move(command), sink, stop);
  for (int stream = 0; stream < 2; ++stream) {
    if (converter->holds(stream)) output->push(stream, "\r");
  }
  if (!ran) co_return HostRunOutcome::error(error_sentence(ran.error()));
  if (ran->kind == StreamEnd::Kind::Cancelled) co_return HostRunOutcome::cancelled();
  co_return HostRunOutcome::finished(ran->exit_status);
}

struct Copied {
  std::optional<std::string> path;
  std::optional<std::string> failure;
  bool stopped = false;
};

// The path is the rest of the first stdout line that starts with the
// marker, when it is absolute.
std::optional<std::string> marker_path(std::string_view out) {
  for (;;) {
    const auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kMarker.size()) == kMarker) {
      const std::string_view path = line.substr(kMarker.size());
      if (path.empty() || path.front() != '/') return std::nullopt;
      return std::string(path);
    }
    if (end == std::string_view::npos) return std::nullopt;
    out.remove_prefix(end + 1);
  }
}

asio::awaitable<Copied> copy_fleet_script(const FleetHostEnv& env, const ResolvedTarget& target,
                                          CancellationToken stop, const std::string& text) {
  RemoteCommand command = command_of(std::string(fleet_copy_script()), SudoMode::none(), env.step_limit);
  command.input = SecretBuffer(text);
  std::string out;
  std::string err;
  const RemoteOutputCallback sink = [&](int stream, std::string_view chunk) { (stream == 0 ? out : err).append(chunk); };
  auto ran = co_await run_remote_streaming(remote_of(env, target), std::move(command), sink, stop);
  Copied copied;
  if (!ran) {
    // The step's name first: "the command did not finish" alone reads as
    // the user's own command.
    copied.failure = "Could not copy the script to the host: " + ran.error().message();
    co_return copied;
  }
  copied.path = marker_path(out);
  if (ran->kind == StreamEnd::Kind::Cancelled) {
    copied.stopped = true;
    co_return copied;
  }
  if (ran->exit_status != 0u || !copied.path) {
    copied.path.reset();
    std::string failure = "Could not copy the script to the host";
    if (auto summary = summary_of(out, err); !summary.empty()) failure += ": " + summary;
    copied.failure = std::move(failure);
  }
  co_return copied;
}

asio::awaitable<std::optional<std::string>> sudo_check(const FleetHostEnv& env, const ResolvedTarget& target,
                                                       CancellationToken stop, bool& stopped) {
  auto checking = run_remote_command(remote_of(env, target), command_of("true", target.sudo, env.step_limit));
  auto checked = co_await with_cancellation(stop, std::move(checking));
  if (!checked) {
    stopped = true;
    co_return std::nullopt;
  }
  if (!*checked) co_return sudo_failure_message(checked->error(), target.sudo);
  if ((*checked)->exit_status != 0u) co_return "Sudo failed: " + output_summary(**checked);
  co_return std::nullopt;
}

asio::awaitable<HostRunOutcome> run_posix(FleetHostEnv env, std::shared_ptr<const ResolvedTarget> target,
                                          std::shared_ptr<RunOutput> output, CancellationToken stop,
                                          std::string text, bool main_run) {
  if (target->posix_problem) co_return HostRunOutcome::error(*target->posix_problem);
  const auto executor = co_await asio::this_coro::executor;
  const bool sudo = target->sudo.kind != SudoMode::Kind::None && trim_white_space(target->check.username) != "root";
  if (main_run && sudo) {
    bool stopped = false;
    auto refused = co_await sudo_check(env, *target, stop, stopped);
    if (stopped) co_return HostRunOutcome::stopped_while("during the sudo check");
    if (refused) co_return HostRunOutcome::error(std::move(*refused));
  }
  Copied copied = co_await copy_fleet_script(env, *target, stop, text);
  if (copied.stopped) {
    // The copy script removes its own file when stopped; the path, when it
    // came back before the stop, is removed once more in case it did not.
    if (copied.path) start_cleanup(env, target, shell_quote(*copied.path), executor);
    co_return HostRunOutcome::stopped_while("while copying the script to the host");
  }
  if (copied.failure) co_return HostRunOutcome::error(std::move(*copied.failure));
  const std::string quoted = shell_quote(*copied.path);
  const RemoteOutputCallback sink = [output](int stream, std::string_view chunk) { output->push(stream, chunk); };
  auto ran = co_await run_remote_streaming(remote_of(env, *target),
                                           command_of(fleet_script_command(*copied.path), target->sudo, kRunLimit),
                                           sink, stop);
  if (ran && ran->kind == StreamEnd::Kind::Cancelled) {
    start_cleanup(env, target, quoted, executor);
    co_return HostRunOutcome::cancelled();
  }
  if (!ran) {
    // The script removes itself only when it ends; a run cut off under it
    // (the runner has ended what it started) leaves the file behind.
    start_cleanup(env, target, quoted, executor);
    co_return HostRunOutcome::error(error_sentence(ran.error()));
  }
  co_return HostRunOutcome::finished(ran->exit_status);
}

}  // namespace

std::string_view fleet_copy_script() {
  return "umask 077\n"
         "f=$(mktemp \"${TMPDIR:-/tmp}/qor-run.XXXXXX\") || exit 125\n"
         "trap 'rm -f \"$f\"; exit 143' HUP INT TERM\n"
         "printf 'QOR-FILE:%s\\n' \"$f\"\n"
         "cat >\"$f\" || { rm -f \"$f\"; exit 126; }";
}

std::string fleet_script_command(std::string_view path) {
  const std::string quoted = shell_quote(path);
  return "sh " + quoted + "\nrc=$?\nrm -f -- " + quoted + "\nexit $rc";
}

std::string fleet_windows_wrapper(std::string_view script) {
  const std::string encoded =
      base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
  return "$ErrorActionPreference = 'Continue'\n"
         "$global:LASTEXITCODE = 0\n"
         "$qorFailed = $false\n"
         "try {\n"
         "  $qorText = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" + encoded + "'))\n"
         "  $qorBlock = [scriptblock]::Create($qorText)\n"
         "} catch {\n"
         "  $qorError = $_.Exception\n"
         "  if ($qorError.InnerException) { $qorError = $qorError.InnerException }\n"
         "  [Console]::Error.WriteLine('The script has a syntax error: ' + $qorError.Message)\n"
         "  exit 2\n"
         "}\n"
         "try {\n"
         "  & $qorBlock *>&1 | ForEach-Object {\n"
         "    if ($_ -is [System.Management.Automation.ErrorRecord]) {\n"
         "      if (-not (\"$($_.FullyQualifiedErrorId)\" -like 'NativeCommandError*')) { $qorFailed = $true }\n"
         "      [Console]::Error.WriteLine(\"$_\")\n"
         "    } elseif ($_ -is [System.Management.Automation.WarningRecord]) { 'WARNING: ' + $_.Message }\n"
         "    elseif ($_ -is [System.Management.Automation.VerboseRecord]) { 'VERBOSE: ' + $_.Message }\n"
         "    elseif ($_ -is [System.Management.Automation.DebugRecord]) { 'DEBUG: ' + $_.Message }\n"
         "    elseif ($_ -is [System.Management.Automation.InformationRecord]) { \"$($_.MessageData)\" }\n"
         "    else { $_ }\n"
         "  } | Out-String -Stream -Width 160\n"
         "} catch {\n"
         "  [Console]::Error.WriteLine(\"$_\")\n"
         "  exit 1\n"
         "}\n"
         "if ($global:LASTEXITCODE -ne 0) { exit $global:LASTEXITCODE }\n"
         "if ($qorFailed) { exit 1 }\n"
         "exit 0\n";
}

std::string LineEndingConverter::convert(int stream, std::string_view chunk) {
  const int s = stream == 1 ? 1 : 0;
  std::string out;
  out.reserve(chunk.size() + 1);
  if (held_[s] && !chunk.empty()) {
    held_[s] = false;
    if (chunk.front() == '\n') {
      out += '\n';
      chunk.remove_prefix(1);
    } else {
      out += '\r';
    }
  }
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (chunk[i] != '\r') {
      out += chunk[i];
    } else if (i + 1 == chunk.size()) {
      held_[s] = true;
    } else if (chunk[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      out += '\r';
    }
  }
  return out;
}

asio::awaitable<HostRunOutcome> run_fleet_host(FleetHostEnv env, std::shared_ptr<const ResolvedTarget> target,
                                               std::shared_ptr<RunOutput> output, CancellationToken stop,
                                               std::string text, bool main_run) {
  auto detecting = detect_remote_windows(remote_of(env, *target), env.step_limit);
  auto detected = co_await with_cancellation(stop, std::move(detecting));
  if (!detected) co_return HostRunOutcome::stopped_while("while telling the host's system (its shell had not answered)");
  if (!*detected) co_return HostRunOutcome::error(error_sentence(detected->error()));
  const bool windows = **detected;
  co_await remember(env, *target, windows);
  if (windows) co_return co_await run_windows(std::move(env), std::move(target), std::move(output), stop, std::move(text), main_run);
  co_return co_await run_posix(std::move(env), std::move(target), std::move(output), stop, std::move(text), main_run);
}

}  // namespace qor
