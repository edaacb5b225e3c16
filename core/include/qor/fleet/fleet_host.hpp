#pragma once

// What a fleet run does on one host: learn whether it is a POSIX or a
// Windows host (and remember it), then run the text there as a script. On a
// POSIX host the text is copied into a private temporary file and run with
// sh, through sudo when the target's plan says so; on Windows it runs in a
// PowerShell wrapper. Output streams into the host's bounded capture. When
// the stop signal fires, the runner stops the remote command (sudo ones
// included) and the temporary file is removed.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "qor/fleet/fleet_executor.hpp"
#include "qor/fleet/fleet_targets.hpp"
#include "qor/remote/runner.hpp"

namespace qor {

class BlockingPool;
class Store;

struct FleetHostEnv {
  std::shared_ptr<ConnectionPool> pool;
  SshContext ssh;
  std::shared_ptr<Store> store;
  std::shared_ptr<BlockingPool> blocking;
  bool sudo_asked = false;
  // How long the steps before the script (the platform probe, the sudo
  // check, the copy) may wait for the host's shell: a shell that starts
  // slowly is no failure while the run's own limit has not passed.
  std::chrono::seconds step_limit{60};
};

// The copy script: prints the file's path, and removes the file itself
// when it is stopped before the copy is whole.
std::string_view fleet_copy_script();
// The four lines that run the copied script and remove it.
std::string fleet_script_command(std::string_view path);
// The PowerShell wrapper around a script: merged streams rendered as text,
// a non-terminating error or a native program's exit status kept.
std::string fleet_windows_wrapper(std::string_view script);

// CR LF to LF across chunk borders, per stream.
class LineEndingConverter {
 public:
  std::string convert(int stream, std::string_view chunk);
  // A carriage return still held at the end.
  bool holds(int stream) const { return held_[stream == 1 ? 1 : 0]; }

 private:
  bool held_[2] = {false, false};
};

asio::awaitable<HostRunOutcome> run_fleet_host(FleetHostEnv env, std::shared_ptr<const ResolvedTarget> target,
                                               std::shared_ptr<RunOutput> output, CancellationToken stop,
                                               std::string text, bool main_run);

}  // namespace qor
