#include "qor/runtime/clock.hpp"

#include "qor/runtime/detail/race.hpp"
#include "qor/runtime/detail/waiter_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>
#include <set>
#include <utility>

namespace qor {

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::system_time_point SystemClock::system_now() const { return std::chrono::system_clock::now(); }

Clock::boot_time_point SystemClock::boot_now() const { return BootClock::now(); }

asio::awaitable<void> SystemClock::sleep_until(time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::tuple<std::error_code>> SystemClock::wait_until(time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_return co_await timer.async_wait(detail::error_as_value);
}

struct ManualClock::State final : detail::WaiterOwner {
  using Deliveries = detail::Deliveries<std::error_code>;

  State(system_time_point system_start)
      : system(system_start) {}

  void cancel_waiter(std::uint64_t id) override {
    Deliveries out;
    std::lock_guard lock(mutex);
    auto waiter = sleepers.take(id);
    if (!waiter) return;
    by_deadline.erase({waiter->data, id});
    out.add(std::move(waiter->completion), asio::error::operation_aborted);
  }

  void sleep(time_point deadline, detail::PendingOp<std::error_code>&& op) {
    Deliveries out;
    std::lock_guard lock(mutex);
    if (deadline <= now) {
      out.add(std::move(op.completion), std::error_code());
      return;
    }
    const std::uint64_t id = sleepers.push(std::move(op), deadline, weak_self);
    by_deadline.emplace(deadline, id);
  }

  std::weak_ptr<State> weak_self;
  mutable std::mutex mutex;
  time_point now{};
  system_time_point system;
  boot_time_point boot{};
  // Sleepers keyed by id (for cancellation), indexed by (deadline, id) so
  // that equal deadlines fire in the order they were set.
  detail::WaiterQueue<time_point, std::error_code> sleepers;
  std::set<std::pair<time_point, std::uint64_t>> by_deadline;
};

ManualClock::ManualClock(system_time_point system_start) : state_(std::make_shared<State>(system_start)) {
  state_->weak_self = state_;
}

ManualClock::~ManualClock() {
  State::Deliveries out;
  std::lock_guard lock(state_->mutex);
  state_->by_deadline.clear();
  state_->sleepers.drain([&](auto&& waiter) { out.add(std::move(waiter.completion), asio::error::operation_aborted); });
}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

Clock::system_time_point ManualClock::system_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->system;
}

Clock::boot_time_point ManualClock::boot_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->boot;
}

namespace {

// The initiation runs when the result is awaited; it holds the state, not
// the clock.
template <typename StatePtr, typename Token>
auto manual_sleep(StatePtr state, Clock::time_point deadline, Token token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [state = std::move(state), deadline](auto handler) {
        state->sleep(deadline, detail::make_pending<std::error_code>(std::move(handler)));
      },
      token);
}

}  // namespace

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) {
  return manual_sleep(state_, deadline, asio::use_awaitable);
}

asio::awaitable<std::tuple<std::error_code>> ManualClock::wait_until(time_point deadline) {
  return manual_sleep(state_, deadline, detail::error_as_value);
}

void ManualClock::advance(duration d) {
  State::Deliveries out;
  std::lock_guard lock(state_->mutex);
  state_->now += d;
  state_->system += std::chrono::duration_cast<system_time_point::duration>(d);
  state_->boot += std::chrono::duration_cast<boot_time_point::duration>(d);
  auto& index = state_->by_deadline;
  while (!index.empty() && index.begin()->first <= state_->now) {
    const std::uint64_t id = index.begin()->second;
    index.erase(index.begin());
    if (auto waiter = state_->sleepers.take(id)) out.add(std::move(waiter->completion), std::error_code());
  }
}

void ManualClock::suspend(duration d) {
  std::lock_guard lock(state_->mutex);
  state_->system += std::chrono::duration_cast<system_time_point::duration>(d);
  state_->boot += std::chrono::duration_cast<boot_time_point::duration>(d);
}

std::size_t ManualClock::sleeper_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

}  // namespace qor
