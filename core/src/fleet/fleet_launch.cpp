#include "fleet/fleet_launch.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include <utility>

#include "fleet/fleet_live.hpp"
#include "qor/runtime/runtime.hpp"

namespace qor {
namespace {

// What the executor tells of each host goes to the live run, then to the
// kind's own step once the host's result is final.
class LaunchedRunSink final : public FleetResultSink {
 public:
  explicit LaunchedRunSink(const FleetLaunch& launch)
      : ports_(launch.ports), live_(launch.live), store_(launch.store), work_(launch.work),
        index_map_(launch.index_map) {}

  asio::awaitable<void> save_host_result(std::size_t position, HostResultUpdate update,
                                         std::shared_ptr<RunOutput> output) override {
    const FleetHostResult result = co_await record_fleet_host_result(ports_, live_, index_map_[position],
                                                                     std::move(update), std::move(output), store_);
    if (is_final(result.status)) co_await work_->host_finished(position, result);
  }

  void host_result_preview(std::size_t position, const std::shared_ptr<RunOutput>& output) override {
    record_fleet_host_preview(ports_, *live_, index_map_[position], *output);
  }

 private:
  FleetRunPorts ports_;
  std::shared_ptr<LiveFleetRun> live_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<FleetRunWork> work_;
  std::vector<std::uint32_t> index_map_;
};

asio::awaitable<void> drive_fleet_run(FleetLaunch launch) {
  auto sink = std::make_shared<LaunchedRunSink>(launch);
  const ExecutorEnd end = co_await fleet_executor(launch.index_map.size(), launch.mode, launch.times, launch.work,
                                                  launch.live->cancel, sink, launch.ports.clock);
  auto finish = [launch, end] {
    auto removed = [&launch](const FleetRunDetail& run) { launch.work->run_removed(run); };
    finish_fleet_run(launch.ports, *launch.registry, *launch.store, *launch.live, end, removed);
    return true;
  };
  co_await run_blocking(*launch.ports.blocking, std::move(finish));
}

}  // namespace

asio::awaitable<void> FleetRunWork::host_finished(std::size_t /*position*/, const FleetHostResult& /*result*/) {
  co_return;
}

void FleetRunWork::run_removed(const FleetRunDetail& /*run*/) {}

std::shared_ptr<LiveFleetRun> register_fleet_run(FleetRunRegistry& registry, const FleetRunDetail& detail) {
  auto live = std::make_shared<LiveFleetRun>();
  live->state = detail;
  registry.add(detail.summary.id, live);
  return live;
}

void launch_fleet_run(const asio::any_io_executor& executor, FleetLaunch launch) {
  asio::co_spawn(asio::make_strand(executor), drive_fleet_run(std::move(launch)), asio::detached);
}

}  // namespace qor
