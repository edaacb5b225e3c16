#pragma once

// The time limits of a monitor's waits, kept without racing a timer against
// each wait.
//
// A race (with_timeout) spawns the wait and a timer side by side on a strand
// of their own and cancels whichever loses, which then ends with an
// exception: with two such waits per sample, that was a large part of a
// sample's cost, in hand-offs between the runtime's threads more than in the
// work itself. Here:
// - a sleep (the interval, unless the wake signal comes first) starts a
//   timer and leaves it to run out; when it comes, it ends the sleep only if
//   that same sleep is still going on;
// - a limited operation (reading a block) is watched by one watchdog per
//   monitor, which on each wake looks at the operation under way and sleeps
//   until that operation's deadline: it wakes about once per limit, not once
//   per sample, and nothing is ever cancelled while operations end in time.
//
// The monitor, its timers and its watchdog all run on the monitor's strand
// (the hub's task set gives each monitor one) and take turns there, so none
// of the state below needs a lock.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/timeout.hpp"

namespace qor {

class Notify;

class MonitorTimers : public std::enable_shared_from_this<MonitorTimers> {
 public:
  // `strand` is the executor the monitor itself runs on.
  static std::shared_ptr<MonitorTimers> create(std::shared_ptr<Clock> clock, asio::any_io_executor strand);

  MonitorTimers(const MonitorTimers&) = delete;
  MonitorTimers& operator=(const MonitorTimers&) = delete;

  // Returns once `interval` has passed or `wake` was signalled (a stored
  // permit ends it at once). The monitor's own cancellation ends it too, with
  // operation_aborted, as any wait of the monitor.
  asio::awaitable<void> sleep(Notify& wake, Clock::duration interval);

  // Runs `op` with a deadline of `limit` from now. When the deadline passes
  // while `op` still runs, `expire` is called: it must make `op` end soon
  // (closing the channel `op` reads, say). The result is then TimedOut,
  // whatever `op` gave afterwards; otherwise it is `op`'s value. One
  // limited operation at a time.
  template <typename T>
  asio::awaitable<tl::expected<T, TimedOut>> limit(Clock::duration limit, std::function<void()> expire,
                                                   asio::awaitable<T> op) {
    begin_limited(limit, std::move(expire));
    Finish finish{*this};
    T value = co_await std::move(op);
    if (finish.expired()) co_return tl::unexpected(TimedOut{});
    co_return value;
  }

 private:
  MonitorTimers(std::shared_ptr<Clock> clock, asio::any_io_executor strand);

  // Ends the limited operation however `op` leaves (an exception included).
  class Finish {
   public:
    explicit Finish(MonitorTimers& timers) : timers_(timers) {}
    ~Finish() { timers_.end_limited(); }
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    bool expired() const { return timers_.limited_expired_; }

   private:
    MonitorTimers& timers_;
  };

  void begin_limited(Clock::duration limit, std::function<void()> expire);
  void end_limited();
  // The timers are handed the clock itself, not a share of it: a pending
  // sleep of a hand-driven clock would otherwise keep that clock alive for
  // ever. Once woken they touch it again only through a live MonitorTimers.
  static asio::awaitable<void> end_sleep_at(std::weak_ptr<MonitorTimers> weak, Clock& clock,
                                            Clock::time_point deadline, std::uint64_t sleep);
  static asio::awaitable<void> watchdog(std::weak_ptr<MonitorTimers> weak, Clock& clock, Clock::time_point until);

  std::shared_ptr<Clock> clock_;
  asio::any_io_executor strand_;

  // The sleep under way, counted so that a timer left from an earlier sleep
  // knows it is not its own.
  std::uint64_t sleep_ = 0;
  bool sleeping_ = false;
  asio::cancellation_signal sleep_stop_;

  bool watchdog_started_ = false;
  bool limited_ = false;
  bool limited_expired_ = false;
  Clock::duration limit_{};
  Clock::time_point limited_deadline_{};
  std::function<void()> expire_;
};

}  // namespace qor
