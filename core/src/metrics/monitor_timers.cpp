#include "qor/metrics/monitor_timers.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <system_error>

#include "qor/runtime/notify.hpp"

namespace qor {

std::shared_ptr<MonitorTimers> MonitorTimers::create(std::shared_ptr<Clock> clock, asio::any_io_executor strand) {
  return std::shared_ptr<MonitorTimers>(new MonitorTimers(std::move(clock), std::move(strand)));
}

MonitorTimers::MonitorTimers(std::shared_ptr<Clock> clock, asio::any_io_executor strand)
    : clock_(std::move(clock)), strand_(std::move(strand)) {}

asio::awaitable<void> MonitorTimers::end_sleep_at(std::weak_ptr<MonitorTimers> weak, Clock& clock,
                                                  Clock::time_point deadline, std::uint64_t sleep) {
  try {
    co_await clock.sleep_until(deadline);
  } catch (const std::system_error&) {
    co_return;  // the clock or the runtime is going away
  }
  auto self = weak.lock();
  if (!self || !self->sleeping_ || self->sleep_ != sleep) co_return;
  self->sleep_stop_.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> MonitorTimers::sleep(Notify& wake, Clock::duration interval) {
  const std::uint64_t sleep = ++sleep_;
  asio::co_spawn(strand_, end_sleep_at(weak_from_this(), *clock_, clock_->now() + interval, sleep), asio::detached);
  // The wait listens to the timer's signal; the monitor's own cancellation
  // is passed on to the same signal.
  asio::cancellation_state own = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot own_slot = own.slot();
  if (own_slot.is_connected()) {
    own_slot.assign([this](asio::cancellation_type type) { sleep_stop_.emit(type); });
  }
  sleeping_ = true;
  auto [ignored] = co_await wake.notified(
      asio::bind_cancellation_slot(sleep_stop_.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
  (void)ignored;
  sleeping_ = false;
  if (own_slot.is_connected()) own_slot.clear();
  if (own.cancelled() != asio::cancellation_type::none) throw std::system_error(asio::error::operation_aborted);
}

void MonitorTimers::begin_limited(Clock::duration limit, std::function<void()> expire) {
  limited_ = true;
  limited_expired_ = false;
  limit_ = limit;
  limited_deadline_ = clock_->now() + limit;
  expire_ = std::move(expire);
  if (watchdog_started_) return;
  watchdog_started_ = true;
  asio::co_spawn(strand_, watchdog(weak_from_this(), *clock_, limited_deadline_), asio::detached);
}

void MonitorTimers::end_limited() {
  limited_ = false;
  expire_ = nullptr;
}

// Any operation that starts after the watchdog's wake has its deadline at
// least one limit after it, so sleeping one limit when nothing runs, or
// until the running operation's deadline, never wakes it late.
asio::awaitable<void> MonitorTimers::watchdog(std::weak_ptr<MonitorTimers> weak, Clock& clock,
                                              Clock::time_point until) {
  for (;;) {
    try {
      co_await clock.sleep_until(until);
    } catch (const std::system_error&) {
      co_return;
    }
    auto self = weak.lock();
    if (!self) co_return;
    const Clock::time_point now = self->clock_->now();
    if (self->limited_ && !self->limited_expired_ && now >= self->limited_deadline_) {
      self->limited_expired_ = true;
      auto expire = std::move(self->expire_);
      self->expire_ = nullptr;
      if (expire) expire();
    }
    until = self->limited_ && !self->limited_expired_ ? self->limited_deadline_ : now + self->limit_;
  }
}

}  // namespace qor
