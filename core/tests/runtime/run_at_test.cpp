#include "qor/runtime/run_at.hpp"

#include "qor/runtime/owner_loop.hpp"
#include "qor/runtime/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace qor {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::promise<void> waiting;
  std::promise<bool> cancelled_where_it_runs;
};

// Waits an hour on a timer of its own executor, ended only by its
// cancellation, and tells on which thread the cancellation reached it.
using Strand = asio::strand<asio::any_io_executor>;

asio::awaitable<int> wait_for_cancellation(Strand executor, Seen& seen) {
  asio::steady_timer timer(executor, 1h);
  asio::cancellation_state own = co_await asio::this_coro::cancellation_state;
  own.slot().assign([&](asio::cancellation_type) {
    seen.cancelled_where_it_runs.set_value(executor.running_in_this_thread());
    timer.cancel();
  });
  asio::cancellation_signal timer_only;
  seen.waiting.set_value();
  auto [ec] = co_await timer.async_wait(
      asio::bind_cancellation_slot(timer_only.slot(), asio::experimental::as_tuple(asio::use_awaitable)));
  own.slot().clear();
  co_return ec == asio::error::operation_aborted ? 1 : 0;
}

// The caller runs on the runtime, the work on an owner loop; the caller is
// cancelled from its own strand while the work waits there.
TEST(RunAt, TheCallersCancellationReachesTheWorkOnTheWorksExecutor) {
  Runtime runtime(2);
  runtime.start();
  const auto caller = asio::make_strand(runtime.executor());
  const Strand owner = asio::make_strand(owner_loop_for(runtime.executor()));
  Seen seen;
  asio::cancellation_signal stop;
  auto done = asio::co_spawn(caller, run_at(owner, wait_for_cancellation(owner, seen)),
                             asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  ASSERT_EQ(seen.waiting.get_future().wait_for(20s), std::future_status::ready);
  asio::post(caller, [&] { stop.emit(asio::cancellation_type::terminal); });

  auto where = seen.cancelled_where_it_runs.get_future();
  ASSERT_EQ(where.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(where.get()) << "the cancellation ran on the caller's thread, beside the work";
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), 1);
  runtime.stop();
}

// Without a cancellation, the work's value and its exceptions come back as
// from the work itself.
TEST(RunAt, GivesTheWorksValueOrException) {
  Runtime runtime(2);
  runtime.start();
  const Strand owner = asio::make_strand(owner_loop_for(runtime.executor()));
  auto value = [](Strand where) -> asio::awaitable<bool> { co_return where.running_in_this_thread(); };
  auto ran_there = asio::co_spawn(runtime.executor(), run_at(owner, value(owner)), asio::use_future);
  ASSERT_EQ(ran_there.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(ran_there.get());

  auto fails = []() -> asio::awaitable<void> {
    throw std::runtime_error("failed there");
    co_return;
  };
  auto failed = asio::co_spawn(runtime.executor(), run_at(owner, fails()), asio::use_future);
  ASSERT_EQ(failed.wait_for(20s), std::future_status::ready);
  EXPECT_THROW(failed.get(), std::runtime_error);
  runtime.stop();
}

}  // namespace
}  // namespace qor
