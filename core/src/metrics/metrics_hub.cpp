#include "qor/metrics/metrics_hub.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "qor/events/events.hpp"
#include "qor/health/health_state.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/runtime/timeout.hpp"

namespace qor {
namespace {

constexpr std::int64_t kHistoryMs = 3'600'000;
constexpr auto kSchedulerPeriod = std::chrono::seconds(5);

std::uint32_t effective_interval(std::uint32_t secs) { return secs < 2 ? 2 : secs; }

AlertLevel level_of(float value, const std::optional<float>& warn, const std::optional<float>& crit) {
  if (crit && value >= *crit) return AlertLevel::Critical;
  if (warn && value >= *warn) return AlertLevel::Warning;
  return AlertLevel::Ok;
}

// Halfway values go to the even number, as printf does by default. Only
// percentages come here; anything outside 0 to 100 (or not a number) is
// held to that range before it is made an integer.
std::string whole(float value) {
  const float held = std::isnan(value) ? 0.0F : std::clamp(value, 0.0F, 100.0F);
  return std::to_string(static_cast<long long>(std::nearbyint(held)));
}

}  // namespace

std::vector<LevelCheck> evaluate_metric_levels(const std::string& name, const MetricsSample& sample,
                                               const Thresholds& t) {
  std::vector<LevelCheck> checks;
  if (sample.status == SampleStatus::Unknown) return checks;
  if (sample.status == SampleStatus::Down) {
    checks.push_back({"status", AlertLevel::Critical, name + " is not responding"});
    return checks;
  }
  checks.push_back({"status", AlertLevel::Ok, name + " is responding"});
  if (sample.cpu_percent) {
    const float c = *sample.cpu_percent;
    checks.push_back({"cpu", level_of(c, t.cpu_warn, t.cpu_crit), name + ": CPU at " + whole(c) + "%"});
  }
  if (auto p = memory_percent(sample.mem_used, sample.mem_total)) {
    checks.push_back({"memory", level_of(*p, t.mem_warn, t.mem_crit), name + ": memory at " + whole(*p) + "%"});
  }
  const DiskUsage* fullest = nullptr;
  float fullest_percent = 0;
  for (const DiskUsage& disk : sample.disks) {
    if (disk.total_bytes == 0 || disk.used_bytes > disk.total_bytes) continue;
    const float p = static_cast<float>(disk.used_bytes) * 100.0F / static_cast<float>(disk.total_bytes);
    if (!fullest || p >= fullest_percent) {
      fullest = &disk;
      fullest_percent = p;
    }
  }
  if (fullest) {
    checks.push_back({"disk", level_of(fullest_percent, t.disk_warn, t.disk_crit),
                      name + ": disk " + fullest->mount + " at " + whole(fullest_percent) + "%"});
  }
  if (sample.latency_ms) {
    const std::uint32_t l = *sample.latency_ms;
    AlertLevel level = AlertLevel::Ok;
    if (t.latency_crit_ms && l >= *t.latency_crit_ms) {
      level = AlertLevel::Critical;
    } else if (t.latency_warn_ms && l >= *t.latency_warn_ms) {
      level = AlertLevel::Warning;
    }
    checks.push_back({"latency", level, name + ": latency " + std::to_string(l) + " ms"});
  }
  return checks;
}

std::shared_ptr<MetricsHub> MetricsHub::create(Deps deps) {
  return std::shared_ptr<MetricsHub>(new MetricsHub(std::move(deps)));
}

MetricsHub::MetricsHub(Deps deps) : deps_(std::move(deps)) {}

MetricsHub::~MetricsHub() { stop_all(); }

void MetricsHub::subscribe(const std::string& client, std::vector<Uuid> host_ids, bool foreground) {
  {
    std::lock_guard lock(subscriptions_mutex_);
    if (host_ids.empty()) {
      subscriptions_.erase(client);
    } else {
      subscriptions_[client] = Subscription{std::move(host_ids), foreground};
    }
  }
  wake();
}

void MetricsHub::wake() { scheduler_wake_->notify_one(); }

bool MetricsHub::monitors_running() const {
  std::lock_guard lock(monitors_mutex_);
  return !monitors_.empty();
}

std::vector<HostMetrics> MetricsHub::get_metrics(const std::optional<std::vector<Uuid>>& host_ids) const {
  std::lock_guard monitors(monitors_mutex_);
  std::lock_guard data(data_mutex_);
  std::vector<Uuid> ids;
  if (host_ids) {
    ids = *host_ids;
  } else {
    for (const auto& [id, handle] : monitors_) ids.push_back(id);
  }
  std::vector<HostMetrics> out;
  for (const Uuid& id : ids) {
    auto monitor = std::find_if(monitors_.begin(), monitors_.end(), [&](const auto& m) { return m.first == id; });
    auto entry = data_.find(id);
    if (monitor == monitors_.end() && entry == data_.end()) continue;
    HostMetrics item;
    item.host_id = id;
    if (entry != data_.end()) {
      item.latest = entry->second.latest;
      item.history.assign(entry->second.history.begin(), entry->second.history.end());
    }
    item.interval_secs = monitor == monitors_.end() ? 0 : monitor->second.interval->load();
    out.push_back(std::move(item));
  }
  return out;
}

tl::expected<void, CoreError> MetricsHub::refresh(const Uuid& host_id) {
  std::lock_guard lock(monitors_mutex_);
  for (const auto& [id, handle] : monitors_) {
    if (id == host_id) {
      handle.wake->notify_one();
      return {};
    }
  }
  return tl::unexpected(CoreError::not_found("that host is not being monitored"));
}

void MetricsHub::stop_all() {
  std::vector<std::pair<Uuid, MonitorHandle>> stopped;
  {
    std::unique_lock gate(publish_gate_);
    accepting_ = false;
    std::lock_guard lock(monitors_mutex_);
    stopped.swap(monitors_);
  }
  // The task sets cancel their monitors as they go.
}

asio::awaitable<void> MetricsHub::reconcile() {
  std::vector<Uuid> wanted;
  std::vector<Uuid> foreground;
  {
    std::lock_guard lock(subscriptions_mutex_);
    for (const auto& [client, subscription] : subscriptions_) {
      wanted.insert(wanted.end(), subscription.host_ids.begin(), subscription.host_ids.end());
      if (subscription.foreground) {
        foreground.insert(foreground.end(), subscription.host_ids.begin(), subscription.host_ids.end());
      }
    }
  }
  auto build = [plan = deps_.plan, wanted = std::move(wanted)]() { return plan(wanted); };
  auto plan = co_await run_blocking(*deps_.blocking, std::move(build));
  if (!plan) {
    stop_all();
    co_return;
  }
  apply_plan(*plan, foreground);
}

void MetricsHub::apply_plan(const MonitorPlan& plan, const std::vector<Uuid>& foreground_ids) {
  notifications_.store(plan.notifications);
  {
    std::unique_lock gate(publish_gate_);
    accepting_ = true;
  }
  const std::unordered_set<Uuid> foreground(foreground_ids.begin(), foreground_ids.end());
  std::unordered_set<Uuid> targets;
  for (const MonitorTarget& target : plan.targets) targets.insert(target.host_id);

  std::vector<std::pair<Uuid, MonitorHandle>> stopped;
  std::lock_guard monitors(monitors_mutex_);
  for (auto it = monitors_.begin(); it != monitors_.end();) {
    if (targets.count(it->first) == 0) {
      stopped.push_back(std::move(*it));
      it = monitors_.erase(it);
    } else {
      ++it;
    }
  }
  {
    std::lock_guard data(data_mutex_);
    std::erase_if(data_, [&](const auto& entry) { return targets.count(entry.first) == 0; });
    for (const MonitorTarget& target : plan.targets) {
      HostData& entry = data_[target.host_id];
      entry.name = target.name;
      entry.thresholds = target.thresholds;
    }
  }
  const auto executor = deps_.executor();
  for (const MonitorTarget& target : plan.targets) {
    const std::uint32_t interval =
        effective_interval(foreground.count(target.host_id) != 0 ? plan.foreground_secs : plan.background_secs);
    const std::string key = target.spec.to_string();
    auto existing =
        std::find_if(monitors_.begin(), monitors_.end(), [&](const auto& m) { return m.first == target.host_id; });
    if (existing != monitors_.end() && existing->second.key == key) {
      const std::uint32_t old = existing->second.interval->exchange(interval);
      if (interval < old) existing->second.wake->notify_one();
      continue;
    }
    MonitorHandle handle;
    handle.key = key;
    handle.interval = std::make_shared<std::atomic<std::uint32_t>>(interval);
    handle.wake = std::make_shared<Notify>();
    handle.task = std::make_shared<TaskSet>(executor);
    handle.task->spawn(deps_.monitor(shared_from_this(),
                                     MonitorArgs{target.host_id, target.spec, plan.context, handle.interval, handle.wake}));
    if (existing != monitors_.end()) {
      stopped.push_back(std::move(*existing));
      existing->second = std::move(handle);
    } else {
      monitors_.emplace_back(target.host_id, std::move(handle));
    }
  }
}

asio::awaitable<void> MetricsHub::scheduler_task(std::weak_ptr<MetricsHub> weak) {
  for (;;) {
    auto hub = weak.lock();
    if (!hub) co_return;
    co_await hub->reconcile();
    // Only the wait itself refers to the wake signal: when the engine goes,
    // the signal goes with the hub and ends the wait.
    auto clock = hub->deps_.clock;
    auto wait = hub->scheduler_wake_->notified(asio::use_awaitable);
    hub.reset();
    co_await with_timeout(*clock, kSchedulerPeriod, std::move(wait));
  }
}

void MetricsHub::record_sample(MetricsSample sample) {
  std::shared_lock gate(publish_gate_);
  if (!accepting_) return;
  const HistoryPoint point = HistoryPoint::of(sample);
  std::vector<MetricAlert> alerts;
  {
    std::lock_guard lock(data_mutex_);
    auto found = data_.find(sample.host_id);
    if (found == data_.end()) return;
    HostData& entry = found->second;
    entry.history.push_back(point);
    while (entry.history.size() > 1 && entry.history.front().at_ms < sample.at_ms - kHistoryMs) {
      entry.history.pop_front();
    }
    if (entry.thresholds) {
      std::vector<LevelCheck> checks = evaluate_metric_levels(entry.name, sample, *entry.thresholds);
      auto health = deps_.health ? deps_.health->host_health(sample.host_id) : std::nullopt;
      auto more = health_alert_kinds(entry.name, sample.failed_services, health, *entry.thresholds);
      checks.insert(checks.end(), more.begin(), more.end());
      const bool allowed = notifications_.load() && entry.thresholds->notify;
      for (LevelCheck& check : checks) {
        auto previous = entry.levels.find(check.metric);
        // A flag beside the level rather than an optional, which GCC 12
        // warns of wrongly here in a Release build.
        const bool had_level = previous != entry.levels.end();
        const AlertLevel before = had_level ? previous->second : AlertLevel::Ok;
        entry.levels[check.metric] = check.level;
        const bool due = had_level ? before != check.level : check.level != AlertLevel::Ok;
        if (!due) continue;
        const bool recovered = check.metric == "status" && had_level && before == AlertLevel::Critical &&
                               check.level == AlertLevel::Ok;
        MetricAlert alert;
        alert.host_id = sample.host_id;
        alert.host_name = entry.name;
        alert.metric = check.metric;
        alert.level = check.level;
        alert.message = recovered ? entry.name + " is responding again" : std::move(check.message);
        alert.notify = allowed && (check.level == AlertLevel::Critical || recovered);
        alert.at_ms = sample.at_ms;
        alerts.push_back(std::move(alert));
      }
    }
    entry.latest = sample;
  }
  if (!deps_.publish) return;
  deps_.publish(Event(EventKind::MetricsUpdated, MetricsUpdate{std::move(sample), point}));
  for (MetricAlert& alert : alerts) deps_.publish(Event(EventKind::MetricsAlert, std::move(alert)));
}

void MetricsHub::on_unlocked(const std::shared_ptr<Store>&) { wake(); }

void MetricsHub::on_locked() { stop_all(); }

void MetricsHub::on_inventory_changed(const InventoryNotice& notice) {
  // A deleted host leaves the plan at the next periodic pass.
  if (notice.kind != InventoryNotice::Kind::HostDeleted) wake();
}

}  // namespace qor
