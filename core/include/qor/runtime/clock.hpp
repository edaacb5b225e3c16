#pragma once

// Time as the engine sees it, behind an interface so that tests drive it by
// hand: timers, back-offs and time-outs then run in no real time at all.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <tuple>

namespace qor {

// A monotonic clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME on Linux), unlike std::chrono::steady_clock.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using system_time_point = std::chrono::system_clock::time_point;
  using boot_time_point = BootClock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for deadlines and intervals.
  virtual time_point now() const = 0;
  // Wall time, for time stamps (milliseconds since the epoch and the like).
  virtual system_time_point system_now() const = 0;
  // Monotonic time that includes suspended periods.
  virtual boot_time_point boot_now() const = 0;

  // Wall time in milliseconds since the epoch, the records' time stamps;
  // never negative.
  std::int64_t system_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
  }

  // Completes at the deadline (at once if it has passed); throws
  // asio::system_error(operation_aborted) when cancelled, like an Asio timer.
  virtual asio::awaitable<void> sleep_until(time_point deadline) = 0;
  asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }

  // The same wait, ending with operation_aborted as a value instead of an
  // exception: for time limits, which are cancelled far more often than
  // they fire (one per request), where a throw per cancel shows in profiles.
  virtual asio::awaitable<std::tuple<std::error_code>> wait_until(time_point deadline) = 0;
};

// The real clocks, with sleeps on Asio's steady timers.
class SystemClock final : public Clock {
 public:
  time_point now() const override;
  system_time_point system_now() const override;
  boot_time_point boot_now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) override;
  asio::awaitable<std::tuple<std::error_code>> wait_until(time_point deadline) override;
};

// A clock for tests: time stands still until advance() moves it.
class ManualClock final : public Clock {
 public:
  // 2023-11-14T22:13:20Z: a plausible wall time, so that code treating zero
  // as "unset" is not misled.
  static constexpr system_time_point default_system_start{std::chrono::milliseconds(1'700'000'000'000)};

  explicit ManualClock(system_time_point system_start = default_system_start);
  // Sleepers still waiting complete with operation_aborted.
  ~ManualClock() override;

  time_point now() const override;
  system_time_point system_now() const override;
  boot_time_point boot_now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) override;
  asio::awaitable<std::tuple<std::error_code>> wait_until(time_point deadline) override;

  // Moves all three clocks forward by `d` and fires every sleeper whose
  // deadline has come, in deadline order (posted to their executors). A
  // sleeper woken here that sleeps again only fires on a later advance, so
  // step through time in the increments the test cares about.
  void advance(duration d);

  // Simulates the machine sleeping for `d`: wall and boot time move on,
  // monotonic time and its timers do not.
  void suspend(duration d);

  // Sleepers waiting now; lets a test know a task has reached its sleep.
  std::size_t sleeper_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qor
