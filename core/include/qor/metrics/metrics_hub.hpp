#pragma once

// The engine's one metrics service. It decides which hosts are monitored
// and how often (a pass every 5 seconds and whenever woken), keeps one
// monitor task per monitored host, receives every sample those tasks take,
// keeps per host the latest sample and an hour of history in memory, rates
// each sample against the host's thresholds and raises `metricsAlert` when
// a check changes level. Nothing it holds is stored.
//
// Locking: the subscriptions, the monitors and the host data each have a
// mutex; a hold is short and never spans a wait. Where two are held, the
// monitors' comes first; the subscriptions' is never held with another.
// Events are published after the host data is unlocked, under a shared
// hold of the publishing gate, which stopping every monitor takes whole
// (before the monitors' mutex): once `stop_all` returns, a sample still on
// its way from a monitor is dropped, so nothing follows the lock's event.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tl/expected.hpp>
#include <unordered_map>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/module/module.hpp"
#include "qor/health/health_state.hpp"
#include "qor/metrics/metric_records.hpp"
#include "qor/metrics/monitor_plan.hpp"
#include "qor/runtime/notify.hpp"

namespace qor {

class BlockingPool;
class Clock;
class ConnectionPool;
class EventBus;
class HealthState;
class TaskSet;

// What a monitor task is handed; it shares the interval cell and the wake
// signal with the hub.
struct MonitorArgs {
  Uuid host_id;
  ConnectSpec spec;
  SshContext context;
  std::shared_ptr<std::atomic<std::uint32_t>> interval;
  std::shared_ptr<Notify> wake;
};

class MetricsHub final : public std::enable_shared_from_this<MetricsHub> {
 public:
  // The plan for the wanted hosts (blocking: it reads the store).
  using PlanSource = std::function<tl::expected<MonitorPlan, CoreError>(const std::vector<Uuid>& wanted)>;
  // The monitor task of one host; it runs until it is cancelled.
  using MonitorTask = std::function<asio::awaitable<void>(std::shared_ptr<MetricsHub> hub, MonitorArgs args)>;

  struct Deps {
    PublishEvent publish;
    std::shared_ptr<HealthState> health;
    PlanSource plan;
    MonitorTask monitor;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<BlockingPool> blocking;
    // Where monitors run; the pool they connect through.
    std::function<asio::any_io_executor()> executor;
    std::function<std::shared_ptr<ConnectionPool>()> connections;
  };

  static std::shared_ptr<MetricsHub> create(Deps deps);
  ~MetricsHub();

  // `metricsSubscribe`: an empty list ends the client's subscription.
  void subscribe(const std::string& client, std::vector<Uuid> host_ids, bool foreground);
  std::vector<HostMetrics> get_metrics(const std::optional<std::vector<Uuid>>& host_ids) const;
  tl::expected<void, CoreError> refresh(const Uuid& host_id);
  void stop_all();
  // The scheduler makes its next pass at once.
  void wake();
  // One planning pass.
  asio::awaitable<void> reconcile();
  // Runs for the life of the engine: a pass, then a wait of 5 seconds or
  // until woken. It holds the hub weakly, so that the engine going away
  // ends it instead of being kept alive by its wait.
  static asio::awaitable<void> scheduler_task(std::weak_ptr<MetricsHub> hub);
  // Taken by value: the event carries it on.
  void record_sample(MetricsSample sample);

  Clock& clock() const noexcept { return *deps_.clock; }
  // For timers that may outlive the wait that set them.
  const std::shared_ptr<Clock>& clock_handle() const noexcept { return deps_.clock; }
  const std::shared_ptr<HealthState>& health() const noexcept { return deps_.health; }
  std::shared_ptr<ConnectionPool> connection_pool() const { return deps_.connections(); }
  bool monitors_running() const;

  // The module's steps.
  void on_unlocked(const std::shared_ptr<Store>& store);
  void on_locked();
  void on_inventory_changed(const InventoryNotice& notice);

 private:
  explicit MetricsHub(Deps deps);

  struct Subscription {
    std::vector<Uuid> host_ids;
    bool foreground = false;
  };
  struct MonitorHandle {
    std::string key;
    std::shared_ptr<std::atomic<std::uint32_t>> interval;
    std::shared_ptr<Notify> wake;
    // Destroying it cancels the monitor.
    std::shared_ptr<TaskSet> task;
  };
  struct HostData {
    std::optional<MetricsSample> latest;
    std::deque<HistoryPoint> history;
    std::map<std::string, AlertLevel> levels;
    std::optional<Thresholds> thresholds;
    std::string name;
  };

  void apply_plan(const MonitorPlan& plan, const std::vector<Uuid>& foreground);

  Deps deps_;
  std::shared_ptr<Notify> scheduler_wake_ = std::make_shared<Notify>();
  std::atomic<bool> notifications_{true};

  mutable std::mutex subscriptions_mutex_;
  std::map<std::string, Subscription> subscriptions_;

  std::shared_mutex publish_gate_;
  // Set while monitors run; cleared by stop_all. Guarded by the gate.
  bool accepting_ = false;

  mutable std::mutex monitors_mutex_;
  std::vector<std::pair<Uuid, MonitorHandle>> monitors_;

  mutable std::mutex data_mutex_;
  std::unordered_map<Uuid, HostData> data_;
};

// The checks of one sample against the thresholds: status, then CPU,
// memory, the fullest disk and latency, each left out without its value.
std::vector<LevelCheck> evaluate_metric_levels(const std::string& host_name, const MetricsSample& sample,
                                               const Thresholds& thresholds);

}  // namespace qor
