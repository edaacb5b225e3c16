#include "qor/fleet/fleet_executor.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/runtime/timeout.hpp"

namespace qor {
namespace {

constexpr std::string_view kNotStarted = "Not started: the run was cancelled";
constexpr std::string_view kNotRun = "Not run: the run stopped after a failure";

struct Slot {
  std::mutex mutex;
  HostResultUpdate state;
};

struct Execution {
  ExecMode mode;
  ExecTimes times;
  std::shared_ptr<FleetRunContext> context;
  CancellationToken cancel;
  std::shared_ptr<FleetResultSink> sink;
  std::shared_ptr<Clock> clock;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<std::shared_ptr<RunOutput>> outputs;

  std::int64_t now_ms() const { return clock->system_ms(); }
  template <class Change>
  HostResultUpdate change(std::size_t p, Change&& edit) {
    std::lock_guard lock(slots[p]->mutex);
    edit(slots[p]->state);
    return slots[p]->state;
  }
  FleetHostStatus status_of(std::size_t p) {
    std::lock_guard lock(slots[p]->mutex);
    return slots[p]->state.status;
  }
};

enum class Verdict : std::uint8_t { None, Cancelled, TimedOut };

struct Raced {
  HostRunOutcome outcome;
  Verdict verdict = Verdict::None;
};

// Where a piece of host work leaves its outcome; `done` fires once it is
// there.
struct WorkEnd {
  std::mutex mutex;
  std::optional<HostRunOutcome> outcome;
  CancellationToken done;
};

asio::awaitable<void> run_work(std::shared_ptr<FleetRunContext> keep_alive, asio::awaitable<HostRunOutcome> work,
                               std::shared_ptr<WorkEnd> end) {
  HostRunOutcome outcome;
  try {
    outcome = co_await std::move(work);
  } catch (const std::exception& failure) {
    outcome = HostRunOutcome::error(failure.what());
  }
  {
    std::lock_guard lock(end->mutex);
    end->outcome = std::move(outcome);
  }
  end->done.cancel();
  (void)keep_alive;
}

asio::awaitable<void> limit_timer(std::shared_ptr<Clock> clock, Clock::time_point deadline, CancellationToken wake,
                                  CancellationToken finished) {
  try {
    auto slept = co_await with_cancellation(finished, clock->sleep_until(deadline));
    if (!slept) co_return;
  } catch (const std::system_error&) {
    co_return;  // the clock went away with the runtime
  }
  wake.cancel();
}

// Awaits the work against the run's cancel signal and the time limit. On a
// verdict the work is told to stop and given the grace to end; past it, it
// is left to finish on its own and nobody reads what it gives.
asio::awaitable<Raced> race_host(std::shared_ptr<Execution> exec, asio::awaitable<HostRunOutcome> work,
                                 CancellationToken stop) {
  const auto executor = co_await asio::this_coro::executor;
  auto end = std::make_shared<WorkEnd>();
  CancellationToken wake = exec->cancel.child();
  const auto woken = end->done.on_cancel([wake] { wake.cancel(); });
  CancellationToken timer_finished;
  const auto deadline = exec->clock->now() + std::chrono::duration_cast<Clock::duration>(exec->times.time_limit);
  asio::co_spawn(asio::make_strand(executor), run_work(exec->context, std::move(work), end), asio::detached);
  asio::co_spawn(asio::make_strand(executor), limit_timer(exec->clock, deadline, wake, timer_finished), asio::detached);
  try {
    co_await wake.cancelled();
  } catch (const std::system_error&) {
  }
  timer_finished.cancel();
  {
    std::lock_guard lock(end->mutex);
    if (end->outcome) co_return Raced{std::move(*end->outcome), Verdict::None};
  }
  const Verdict verdict = exec->cancel.is_cancelled() ? Verdict::Cancelled : Verdict::TimedOut;
  stop.cancel();
  try {
    auto ended = co_await with_timeout(*exec->clock, std::chrono::duration_cast<Clock::duration>(exec->times.grace),
                                       end->done.cancelled());
    (void)ended;
  } catch (const std::system_error&) {
  }
  // The step the work was stopped in, when it ended within the grace.
  HostRunOutcome stopped = HostRunOutcome::cancelled();
  {
    std::lock_guard lock(end->mutex);
    if (end->outcome && end->outcome->kind == HostRunOutcome::Kind::Cancelled) stopped.message = end->outcome->message;
  }
  co_return Raced{std::move(stopped), verdict};
}

struct Decision {
  FleetHostStatus status;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> message;
};

Decision decide_main(const Raced& raced, const std::string& limit) {
  if (raced.verdict == Verdict::Cancelled) return {FleetHostStatus::Cancelled, {}, "Stopped: the run was cancelled"};
  if (raced.verdict == Verdict::TimedOut) {
    const std::string& step = raced.outcome.message;
    return {FleetHostStatus::TimedOut, {}, "Did not finish within " + limit + "; it was stopped" + (step.empty() ? "" : " " + step)};
  }
  const HostRunOutcome& o = raced.outcome;
  switch (o.kind) {
    case HostRunOutcome::Kind::Finished:
      if (!o.exit_status) return {FleetHostStatus::Failed, {}, "Ended without an exit status (stopped by a signal)"};
      if (*o.exit_status == 0) return {FleetHostStatus::Succeeded, 0u, std::nullopt};
      return {FleetHostStatus::Failed, o.exit_status, "Exit status " + std::to_string(*o.exit_status)};
    case HostRunOutcome::Kind::Error: return {FleetHostStatus::Error, {}, o.message};
    case HostRunOutcome::Kind::Cancelled: break;
  }
  return {FleetHostStatus::Error, {}, "Stopped"};
}

Decision decide_check(const Raced& raced, const std::string& limit, std::optional<std::uint32_t> exit_code) {
  const auto failed = [&](std::string message) {
    return Decision{FleetHostStatus::HealthCheckFailed, exit_code, std::move(message)};
  };
  if (raced.verdict == Verdict::Cancelled) {
    return {FleetHostStatus::Cancelled, exit_code, "Stopped during the health check: the run was cancelled"};
  }
  if (raced.verdict == Verdict::TimedOut) return failed("The health check did not finish within " + limit + "; it was stopped");
  const HostRunOutcome& o = raced.outcome;
  switch (o.kind) {
    case HostRunOutcome::Kind::Finished:
      if (!o.exit_status) return failed("The health check ended without an exit status");
      if (*o.exit_status == 0) return {FleetHostStatus::Succeeded, exit_code, std::nullopt};
      return failed("The health check failed (exit status " + std::to_string(*o.exit_status) + ")");
    case HostRunOutcome::Kind::Error: return failed("The health check could not run: " + o.message);
    case HostRunOutcome::Kind::Cancelled: break;
  }
  return failed("The health check stopped");
}

// A host still waiting gets its final status without running.
asio::awaitable<void> bookkeeping(std::shared_ptr<Execution> exec, std::size_t p, FleetHostStatus status,
                                  std::string_view message) {
  std::optional<HostResultUpdate> changed;
  {
    std::lock_guard lock(exec->slots[p]->mutex);
    HostResultUpdate& slot = exec->slots[p]->state;
    if (slot.status == FleetHostStatus::Waiting) {
      slot.status = status;
      slot.message = std::string(message);
      slot.finished_at = exec->now_ms();
      changed = slot;
    }
  }
  if (changed) co_await exec->sink->save_host_result(p, std::move(*changed), exec->outputs[p]);
}

// One host from its start to its final status; whether it counts as failed.
asio::awaitable<bool> drive_host(std::shared_ptr<Execution> exec, std::size_t p, bool health_allowed) {
  if (exec->cancel.is_cancelled()) {
    co_await bookkeeping(exec, p, FleetHostStatus::Cancelled, kNotStarted);
    co_return false;
  }
  const auto output = exec->outputs[p];
  HostResultUpdate started = exec->change(p, [&](HostResultUpdate& s) {
    s.status = FleetHostStatus::Running;
    s.started_at = exec->now_ms();
  });
  co_await exec->sink->save_host_result(p, std::move(started), output);
  const std::string limit = fleet_time_text(exec->times.time_limit);

  CancellationToken stop;
  auto work = exec->context->host_work(p, output, stop);
  Raced raced = co_await race_host(exec, std::move(work), stop);
  output->close_lines();
  Decision decision = decide_main(raced, limit);

  if (health_allowed && decision.status == FleetHostStatus::Succeeded && exec->context->has_health_check(p)) {
    HostResultUpdate checking = exec->change(p, [](HostResultUpdate& s) { s.status = FleetHostStatus::Checking; });
    co_await exec->sink->save_host_result(p, std::move(checking), output);
    CancellationToken check_stop;
    auto check = exec->context->health_check(p, output, check_stop);
    Raced checked = co_await race_host(exec, std::move(check), check_stop);
    output->close_lines();
    decision = decide_check(checked, limit, decision.exit_code);
  }

  HostResultUpdate final_state = exec->change(p, [&](HostResultUpdate& s) {
    s.status = decision.status;
    s.exit_code = decision.exit_code;
    s.message = decision.message;
    s.finished_at = exec->now_ms();
  });
  co_await exec->sink->save_host_result(p, std::move(final_state), output);
  co_return counts_as_failed(decision.status);
}

asio::awaitable<void> parallel_host(std::shared_ptr<Execution> exec, std::size_t p, SemaphorePermit permit) {
  co_await drive_host(exec, p, false);
  permit.release();
}

asio::awaitable<void> batch_host(std::shared_ptr<Execution> exec, std::size_t p, std::shared_ptr<std::atomic<int>> failures) {
  const bool failed = co_await drive_host(exec, p, exec->mode.health_check);
  if (failed) failures->fetch_add(1);
}

asio::awaitable<void> run_parallel(std::shared_ptr<Execution> exec) {
  const auto executor = co_await asio::this_coro::executor;
  Semaphore permits(std::max<std::uint32_t>(exec->mode.concurrency, 1));
  TaskSet tasks(executor);
  for (std::size_t p = 0; p < exec->slots.size(); ++p) {
    auto acquired = co_await with_cancellation(exec->cancel, permits.acquire());
    if (!acquired || !*acquired) break;
    tasks.spawn(parallel_host(exec, p, std::move(**acquired)));
  }
  co_await tasks.join();
}

asio::awaitable<void> run_rolling(std::shared_ptr<Execution> exec) {
  const auto executor = co_await asio::this_coro::executor;
  const std::size_t n = exec->slots.size();
  const std::size_t batch = std::max<std::uint32_t>(exec->mode.batch_size, 1);
  bool stopped = false;
  for (std::size_t first = 0; first < n; first += batch) {
    if (exec->cancel.is_cancelled()) break;
    if (stopped) {
      for (std::size_t p = first; p < n; ++p) co_await bookkeeping(exec, p, FleetHostStatus::Skipped, kNotRun);
      break;
    }
    auto failures = std::make_shared<std::atomic<int>>(0);
    TaskSet tasks(executor);
    for (std::size_t p = first; p < std::min(first + batch, n); ++p) tasks.spawn(batch_host(exec, p, failures));
    co_await tasks.join();
    if (exec->mode.stop_on_failure && failures->load() > 0) stopped = true;
  }
}

asio::awaitable<void> ticker(std::shared_ptr<Execution> exec, CancellationToken finished) {
  std::vector<std::uint64_t> seen(exec->outputs.size(), 0);
  for (;;) {
    for (std::size_t p = 0; p < exec->outputs.size(); ++p) {
      const std::uint64_t changes = exec->outputs[p]->changes();
      if (changes == seen[p]) continue;
      seen[p] = changes;
      const FleetHostStatus status = exec->status_of(p);
      if (status == FleetHostStatus::Running || status == FleetHostStatus::Checking) {
        exec->sink->host_result_preview(p, exec->outputs[p]);
      }
    }
    try {
      auto slept = co_await with_cancellation(
          finished, exec->clock->sleep_for(std::chrono::duration_cast<Clock::duration>(exec->times.tick)));
      if (!slept) co_return;
    } catch (const std::system_error&) {
      co_return;
    }
  }
}

}  // namespace

std::string fleet_time_text(std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds < 60 || seconds % 60 != 0) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min";
}

asio::awaitable<ExecutorEnd> fleet_executor(std::size_t hosts, ExecMode mode, ExecTimes times,
                                            std::shared_ptr<FleetRunContext> context, CancellationToken cancel,
                                            std::shared_ptr<FleetResultSink> sink, std::shared_ptr<Clock> clock) {
  auto exec = std::make_shared<Execution>();
  exec->mode = mode;
  exec->times = times;
  exec->context = std::move(context);
  exec->cancel = cancel;
  exec->sink = std::move(sink);
  exec->clock = std::move(clock);
  for (std::size_t p = 0; p < hosts; ++p) {
    exec->slots.push_back(std::make_unique<Slot>());
    exec->outputs.push_back(std::make_shared<RunOutput>());
  }
  const auto executor = co_await asio::this_coro::executor;
  CancellationToken ticker_finished;
  asio::co_spawn(asio::make_strand(executor), ticker(exec, ticker_finished), asio::detached);
  if (mode.rolling) {
    co_await run_rolling(exec);
  } else {
    co_await run_parallel(exec);
  }
  ticker_finished.cancel();
  for (std::size_t p = 0; p < hosts; ++p) co_await bookkeeping(exec, p, FleetHostStatus::Cancelled, kNotStarted);
  ExecutorEnd end;
  for (std::size_t p = 0; p < hosts; ++p) end.stopped = end.stopped || exec->status_of(p) == FleetHostStatus::Skipped;
  end.cancelled = cancel.is_cancelled();
  co_return end;
}

}  // namespace qor
