// The housekeeping task: auto-lock after idle time, the daily prune, and
// due backups, every 10 seconds.

#include "qor/engine/housekeeping.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "core_state.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/events/events.hpp"
#include "qor/log/log.hpp"
#include "qor/session/terminal_service.hpp"
#include "qor/settings/settings_rows.hpp"

namespace qor {
namespace {

constexpr Logger kHousekeepingLog{"qor::engine"};
constexpr std::chrono::hours kPruneInterval{24};
constexpr std::uint32_t kDefaultRetentionDays = 90;

}  // namespace

void Core::note_activity() const {
  const auto now = state_->clock->boot_now();
  std::lock_guard lock(state_->activity_mutex);
  state_->last_activity = now;
}

void Core::auto_lock_check() {
  if (!engine_detail::store_is_open(*state_)) return;
  const auto settings = state_->settings.current();
  const std::uint32_t minutes = settings->auto_lock_minutes.value_or(0);
  if (minutes == 0) return;

  // Idle time counts while the machine sleeps: a laptop closed for an hour
  // comes back locked.
  const auto now = state_->clock->boot_now();
  Clock::boot_time_point last;
  {
    std::lock_guard lock(state_->activity_mutex);
    last = state_->last_activity;
  }
  const auto idle = now > last ? now - last : Clock::boot_time_point::duration::zero();
  if (std::chrono::duration_cast<std::chrono::seconds>(idle).count() < std::int64_t{minutes} * 60) return;
  kHousekeepingLog.info("idle for " + std::to_string(minutes) + " minutes; locking");
  lock();
}

void Core::prune_old_records() {
  auto store = engine_detail::current_store(*state_);
  if (!store) return;
  {
    std::lock_guard lock(state_->prune_mutex);
    state_->last_prune = state_->clock->boot_now();
  }
  state_->terminals->sweep_logs(*store);

  // Deleting goes by the stored setting itself, not the copy in memory: this
  // runs on the blocking pool anyway, and a mistake here cannot be undone.
  auto settings = load_app_settings(*store);
  const std::uint32_t days = settings ? settings->activity_retention_days : kDefaultRetentionDays;
  if (days == 0) return;
  const std::int64_t cutoff = engine_detail::unix_ms(state_->clock->system_now()) - std::int64_t{days} * 86'400'000;
  auto removed = prune_activity(*store, cutoff);
  if (!removed) {
    kHousekeepingLog.warn("activity log pruning: " + removed.error().message());
    return;
  }
  if (*removed == 0) return;
  kHousekeepingLog.info("activity log: removed " + std::to_string(*removed) + " old entries");
  state_->events.publish(Event(EventKind::ActivityCleared));
}

void Core::housekeeping_tick() {
  auto_lock_check();
  bool due = false;
  {
    const auto now = state_->clock->boot_now();
    std::lock_guard lock(state_->prune_mutex);
    due = !state_->last_prune || now - *state_->last_prune >= kPruneInterval;
  }
  if (due) prune_old_records();
  for (const auto& module : state_->modules) module->tick();
}

asio::awaitable<void> housekeeping_task(Core core) {
  Clock& clock = core.clock();
  auto next = clock.now();  // the first tick is immediate
  for (;;) {
    try {
      co_await clock.sleep_until(next);
    } catch (const asio::system_error& error) {
      if (error.code() == asio::error::operation_aborted) co_return;  // the runtime is shutting down
      throw;
    }
    // Named first: g++ 12 destroys a capturing lambda twice when it is a
    // temporary inside a co_await expression.
    auto tick = [core]() mutable { core.housekeeping_tick(); };
    co_await run_blocking(core.blocking_pool(), std::move(tick));
    // Ticks missed while the process could not run are not made up.
    next += kHousekeepingPeriod;
    if (const auto now = clock.now(); next <= now) next = now + kHousekeepingPeriod;
  }
}

void Core::start_background_tasks(Runtime& runtime) {
  engine_detail::adopt_executor(*state_, runtime.executor());
  if (state_->background_started.exchange(true)) return;
  runtime.spawn(housekeeping_task(*this));
  for (const auto& module : state_->modules) module->start(runtime);
}

}  // namespace qor
