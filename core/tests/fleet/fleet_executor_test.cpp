// The executor's scheduling and stops, on stand-in host work and a manual
// clock: the order and number of hosts at once, rolling batches with stop
// on failure, health checks, cancel and the time limit with its grace.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "qor/fleet/fleet_executor.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

// What a stand-in host does: end with a status, or hang until told to stop.
struct HostPlan {
  std::optional<std::uint32_t> status = 0u;
  bool hang = false;
  std::optional<std::uint32_t> check_status;  // with a health check
  bool check_hangs = false;
  std::string stopped_in;  // the step a hung host says it was stopped in
};

class StandInContext final : public FleetRunContext {
 public:
  explicit StandInContext(std::vector<HostPlan> plans) : plans_(std::move(plans)) {}

  asio::awaitable<HostRunOutcome> host_work(std::size_t p, std::shared_ptr<RunOutput> output,
                                            CancellationToken stop) override {
    note_start(p);
    output->push(0, "host " + std::to_string(p) + "\n");
    HostRunOutcome outcome = co_await finish(p, plans_[p].hang, plans_[p].status, stop);
    if (outcome.kind == HostRunOutcome::Kind::Cancelled && !plans_[p].stopped_in.empty()) {
      outcome = HostRunOutcome::stopped_while(plans_[p].stopped_in);
    }
    co_return outcome;
  }
  bool has_health_check(std::size_t p) const override { return plans_[p].check_status || plans_[p].check_hangs; }
  asio::awaitable<HostRunOutcome> health_check(std::size_t p, std::shared_ptr<RunOutput>, CancellationToken stop) override {
    co_return co_await finish(p, plans_[p].check_hangs, plans_[p].check_status, stop);
  }

  std::vector<std::size_t> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int most_at_once() const { return most_.load(); }
  int stopped_work() const { return stopped_.load(); }

 private:
  void note_start(std::size_t p) {
    std::lock_guard lock(mutex_);
    starts_.push_back(p);
    most_ = std::max(most_.load(), ++running_);
  }
  asio::awaitable<HostRunOutcome> finish(std::size_t, bool hang, std::optional<std::uint32_t> status,
                                         CancellationToken stop) {
    if (hang) {
      co_await stop.cancelled();
      ++stopped_;
      --running_;
      co_return HostRunOutcome::cancelled();
    }
    --running_;
    co_return HostRunOutcome::finished(status);
  }

  std::vector<HostPlan> plans_;
  std::mutex mutex_;
  std::vector<std::size_t> starts_;
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
  std::atomic<int> stopped_{0};
};

class RecordingSink final : public FleetResultSink {
 public:
  asio::awaitable<void> save_host_result(std::size_t p, HostResultUpdate update, std::shared_ptr<RunOutput>) override {
    std::lock_guard lock(mutex_);
    history_[p].push_back(update.status);
    last_[p] = update;
    co_return;
  }
  void host_result_preview(std::size_t, const std::shared_ptr<RunOutput>&) override { ++previews; }

  std::vector<FleetHostStatus> history(std::size_t p) {
    std::lock_guard lock(mutex_);
    return history_[p];
  }
  HostResultUpdate last(std::size_t p) {
    std::lock_guard lock(mutex_);
    return last_[p];
  }
  std::atomic<int> previews{0};

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::vector<FleetHostStatus>> history_;
  std::map<std::size_t, HostResultUpdate> last_;
};

// An executor run on two runtime threads, the manual clock stepped a second
// at a time until it ends (real time bounded generously).
struct ExecutedRun {
  ExecutorEnd end;
  std::shared_ptr<StandInContext> context;
  std::shared_ptr<RecordingSink> sink;
};

ExecutedRun execute(std::vector<HostPlan> plans, ExecMode mode, std::chrono::seconds limit = 90s,
            std::function<void(CancellationToken&, RecordingSink&)> during = nullptr) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  auto clock = std::make_shared<ManualClock>();
  ExecutedRun run;
  run.context = std::make_shared<StandInContext>(plans);
  run.sink = std::make_shared<RecordingSink>();
  CancellationToken cancel;
  ExecTimes times;
  times.time_limit = limit;
  auto done = asio::co_spawn(io, fleet_executor(plans.size(), mode, times, run.context, cancel, run.sink, clock),
                             asio::use_future);
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (done.wait_for(5ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
    if (during) during(cancel, *run.sink);
    clock->advance(1s);
  }
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready) << "the executor never ended";
  if (done.wait_for(0s) == std::future_status::ready) run.end = done.get();
  // The runtime ends by itself once the executor's tasks have: anything
  // left behind would keep it running.
  guard.reset();
  for (auto& thread : threads) thread.join();
  return run;
}

ExecMode parallel(std::uint32_t concurrency) { return ExecMode{false, concurrency, 1, true, false}; }
ExecMode rolling(std::uint32_t batch, bool stop_on_failure, bool health = false) {
  return ExecMode{true, 8, batch, stop_on_failure, health};
}

using S = FleetHostStatus;

TEST(FleetExecutor, ParallelStartsHostsInOrderUnderTheLimit) {
  ExecutedRun run = execute(std::vector<HostPlan>(5), parallel(2));
  EXPECT_EQ(run.context->starts(), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_LE(run.context->most_at_once(), 2);
  ExecutedRun one = execute(std::vector<HostPlan>(3), parallel(0));
  EXPECT_EQ(one.context->most_at_once(), 1);
  for (std::size_t p = 0; p < 5; ++p) EXPECT_EQ(run.sink->history(p), (std::vector<S>{S::Running, S::Succeeded}));
  EXPECT_FALSE(run.end.cancelled);
  EXPECT_FALSE(run.end.stopped);
}

TEST(FleetExecutor, StopsAsTheModeAsks) {
  struct Case {
    const char* name;
    std::vector<HostPlan> plans;
    ExecMode mode;
    std::vector<S> finals;
    bool stopped;
  };
  const HostPlan ok;
  const HostPlan fails{1u};
  const std::vector<Case> cases = {
      {"parallel: a failure stops nothing", {ok, fails, ok, ok}, parallel(2), {S::Succeeded, S::Failed, S::Succeeded, S::Succeeded}, false},
      {"rolling: the batches after a failure are skipped", {ok, fails, ok, ok, ok}, rolling(2, true),
       {S::Succeeded, S::Failed, S::Skipped, S::Skipped, S::Skipped}, true},
      {"rolling without stop on failure runs every batch", {ok, fails, ok, ok, ok}, rolling(2, false),
       {S::Succeeded, S::Failed, S::Succeeded, S::Succeeded, S::Succeeded}, false},
      {"rolling: a failure in the last batch skips nothing", {ok, ok, ok, fails}, rolling(2, true),
       {S::Succeeded, S::Succeeded, S::Succeeded, S::Failed}, false},
      {"no exit status is a failure", {HostPlan{std::nullopt}}, parallel(1), {S::Failed}, false},
  };
  for (const Case& c : cases) {
    ExecutedRun run = execute(c.plans, c.mode);
    for (std::size_t p = 0; p < c.finals.size(); ++p) EXPECT_EQ(run.sink->last(p).status, c.finals[p]) << c.name << " host " << p;
    EXPECT_EQ(run.end.stopped, c.stopped) << c.name;
  }
  ExecutedRun stopped = execute({ok, fails, ok}, rolling(2, true));
  EXPECT_EQ(stopped.sink->last(2).message, "Not run: the run stopped after a failure");
  EXPECT_EQ(stopped.sink->last(1).message, "Exit status 1");
  EXPECT_EQ(stopped.sink->last(1).exit_code, 1u);
  EXPECT_FALSE(stopped.sink->last(2).started_at);
}

TEST(FleetExecutor, HealthChecksRunAfterASuccessInRollingMode) {
  std::vector<HostPlan> plans = {HostPlan{0u, false, 0u}, HostPlan{0u, false, 3u}, HostPlan{1u, false, 0u}};
  ExecutedRun run = execute(plans, rolling(3, false, true));
  EXPECT_EQ(run.sink->history(0), (std::vector<S>{S::Running, S::Checking, S::Succeeded}));
  EXPECT_EQ(run.sink->history(1), (std::vector<S>{S::Running, S::Checking, S::HealthCheckFailed}));
  EXPECT_EQ(run.sink->last(1).message, "The health check failed (exit status 3)");
  EXPECT_EQ(run.sink->last(1).exit_code, 0u);
  EXPECT_EQ(run.sink->history(2), (std::vector<S>{S::Running, S::Failed}));

  ExecutedRun hung = execute({HostPlan{0u, false, std::nullopt, true}}, rolling(1, true, true), 300s);
  EXPECT_EQ(hung.sink->last(0).status, S::HealthCheckFailed);
  EXPECT_EQ(hung.sink->last(0).message, "The health check did not finish within 5 min; it was stopped");
}

TEST(FleetExecutor, TimeLimitStopsAHungHostWithinItsGrace) {
  ExecutedRun run = execute({HostPlan{0u, true}, HostPlan{}}, parallel(2), 90s);
  const HostResultUpdate hung = run.sink->last(0);
  EXPECT_EQ(hung.status, S::TimedOut);
  EXPECT_EQ(hung.message, "Did not finish within 90 s; it was stopped");
  ASSERT_TRUE(hung.started_at && hung.finished_at);
  EXPECT_GE(*hung.finished_at - *hung.started_at, 90'000);
  EXPECT_LE(*hung.finished_at - *hung.started_at, 95'000);
  EXPECT_EQ(run.context->stopped_work(), 1);  // the work was told to stop
  EXPECT_EQ(run.sink->last(1).status, S::Succeeded);
  // A host stopped before its text ran says in which step.
  HostPlan copying{0u, true};
  copying.stopped_in = "while copying the script to the host";
  ExecutedRun slow = execute({copying}, parallel(1), 90s);
  EXPECT_EQ(slow.sink->last(0).status, S::TimedOut);
  EXPECT_EQ(slow.sink->last(0).message, "Did not finish within 90 s; it was stopped while copying the script to the host");
  EXPECT_EQ(fleet_time_text(300s), "5 min");
  EXPECT_EQ(fleet_time_text(86400s), "1440 min");
}

TEST(FleetExecutor, CancelStopsRunningHostsAndStartsNoMore) {
  // Two hang and hold both permits; the third waits for one.
  std::vector<HostPlan> plans = {HostPlan{0u, true}, HostPlan{0u, true}, HostPlan{}};
  ExecutedRun run = execute(plans, parallel(2), 600s, [](CancellationToken& cancel, RecordingSink& sink) {
    if (!sink.history(0).empty() && !sink.history(1).empty()) cancel.cancel();
  });
  EXPECT_TRUE(run.end.cancelled);
  EXPECT_EQ(run.sink->last(0).status, S::Cancelled);
  EXPECT_EQ(run.sink->last(0).message, "Stopped: the run was cancelled");
  EXPECT_EQ(run.sink->last(2).status, S::Cancelled);
  EXPECT_EQ(run.sink->last(2).message, "Not started: the run was cancelled");
  EXPECT_EQ(run.context->stopped_work(), 2);

  ExecutedRun batches = execute({HostPlan{0u, true}, HostPlan{}, HostPlan{}}, rolling(1, true), 600s,
                        [](CancellationToken& cancel, RecordingSink& sink) {
                          if (!sink.history(0).empty()) cancel.cancel();
                        });
  EXPECT_EQ(batches.sink->last(0).status, S::Cancelled);
  EXPECT_EQ(batches.sink->history(1), (std::vector<S>{S::Cancelled}));
  EXPECT_EQ(batches.sink->last(1).message, "Not started: the run was cancelled");
  EXPECT_TRUE(batches.context->starts() == std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace qor
