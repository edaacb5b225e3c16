#pragma once

// The fleet executor drives the hosts of one run from its start to its end,
// knowing nothing of what a host does: the run context makes each host's
// work (and its health check), the result sink hears every change of a
// host. Command runs and update runs use the same executor with their own
// context and sink.
//
// Hosts run in parallel under a limit, or in rolling batches that stop
// after a failure when asked. Each piece of host work runs against the
// run's cancel signal and the per-host time limit; when either fires, the
// work's stop signal is set and it gets a grace period to end (the remote
// runner stops the command meanwhile) before it is given up. A live
// preview of every running host whose output moved goes out each tick.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qor/fleet/fleet_records.hpp"
#include "qor/fleet/run_output.hpp"
#include "qor/runtime/cancellation.hpp"
#include "qor/runtime/clock.hpp"

namespace qor {

// What one piece of host work gave.
struct HostRunOutcome {
  enum class Kind : std::uint8_t { Finished, Cancelled, Error };
  Kind kind = Kind::Finished;
  std::optional<std::uint32_t> exit_status;  // Finished only
  std::string message;                       // Error; for Cancelled, the step it was stopped in

  static HostRunOutcome finished(std::optional<std::uint32_t> status) { return {Kind::Finished, status, {}}; }
  static HostRunOutcome cancelled() { return {Kind::Cancelled, std::nullopt, {}}; }
  // Stopped before the text itself ran: "while copying the script ...".
  static HostRunOutcome stopped_while(std::string step) { return {Kind::Cancelled, std::nullopt, std::move(step)}; }
  static HostRunOutcome error(std::string text) { return {Kind::Error, std::nullopt, std::move(text)}; }
};

struct ExecMode {
  bool rolling = false;
  std::uint32_t concurrency = 8;  // parallel; 0 counts as 1
  std::uint32_t batch_size = 1;   // rolling; 0 counts as 1
  bool stop_on_failure = true;    // rolling
  bool health_check = false;      // rolling
};

struct ExecTimes {
  std::chrono::nanoseconds time_limit = std::chrono::seconds(300);
  std::chrono::nanoseconds grace = std::chrono::seconds(5);
  std::chrono::nanoseconds tick = std::chrono::milliseconds(400);
};

// A host's live state as the executor reports it; each field replaces the
// result's field of the same name.
struct HostResultUpdate {
  FleetHostStatus status = FleetHostStatus::Waiting;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> message;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
};

// Makes the work of host `position`. The stop signal is set when the work
// must stop (the run was cancelled or the time limit passed); the work ends
// soon after with Cancelled, having stopped what it ran on the host.
class FleetRunContext {
 public:
  virtual ~FleetRunContext() = default;
  virtual asio::awaitable<HostRunOutcome> host_work(std::size_t position, std::shared_ptr<RunOutput> output,
                                                    CancellationToken stop) = 0;
  // Whether host `position` has a health check after its work succeeded.
  virtual bool has_health_check(std::size_t position) const = 0;
  virtual asio::awaitable<HostRunOutcome> health_check(std::size_t position, std::shared_ptr<RunOutput> output,
                                                       CancellationToken stop) = 0;
};

class FleetResultSink {
 public:
  virtual ~FleetResultSink() = default;
  // After every change of a host's slot, in the order of the changes.
  virtual asio::awaitable<void> save_host_result(std::size_t position, HostResultUpdate update,
                                                 std::shared_ptr<RunOutput> output) = 0;
  // From the ticker, for a running host whose output moved.
  virtual void host_result_preview(std::size_t position, const std::shared_ptr<RunOutput>& output) = 0;
};

struct ExecutorEnd {
  bool cancelled = false;  // the run's cancel signal was set
  bool stopped = false;    // a host was skipped after a failure
};

// Runs every host to its end; the caller then ends the run. Never fails.
asio::awaitable<ExecutorEnd> fleet_executor(std::size_t hosts, ExecMode mode, ExecTimes times,
                                            std::shared_ptr<FleetRunContext> context, CancellationToken cancel,
                                            std::shared_ptr<FleetResultSink> sink, std::shared_ptr<Clock> clock);

// "90 s", "5 min": a time limit as the host messages name it.
std::string fleet_time_text(std::chrono::nanoseconds limit);

}  // namespace qor
