// Costs of the runtime primitives: broadcast throughput with one and eight
// receivers, the hand-off of a wake-up through Notify and Semaphore, and a
// request answered through a OneShot, as a task waits for another's reply,
// also under a time limit that the reply beats (an SFTP request's shape).
// Single-threaded cases run on one io_context driven by the benchmark thread,
// so they measure the primitives and Asio's scheduling, not thread wake-ups;
// the "AcrossThreads" case adds the cost of waking another runtime thread.

#include "qor/runtime/broadcast.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/semaphore.hpp"
#include "qor/runtime/timeout.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace {

void rethrow(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

// Receivers wait on the channel; each iteration sends a batch that fits the
// capacity and lets every receiver take all of it.
void BM_BroadcastSendRecv(benchmark::State& state) {
  constexpr int batch = 256;
  const auto receivers = static_cast<int>(state.range(0));
  asio::io_context ctx;
  qor::Broadcast<std::uint64_t> tx(1024);
  std::vector<qor::Broadcast<std::uint64_t>::Receiver> rxs;
  for (int r = 0; r < receivers; ++r) rxs.push_back(tx.subscribe());
  std::uint64_t received = 0;
  for (auto& rx : rxs) {
    asio::co_spawn(
        ctx,
        [](qor::Broadcast<std::uint64_t>::Receiver& rx, std::uint64_t& count) -> asio::awaitable<void> {
          try {
            while ((co_await rx.recv()).has_value()) ++count;
          } catch (const std::system_error&) {
            // The receiver was dropped at the end of the run.
          }
        }(rx, received),
        rethrow);
  }
  ctx.poll();
  std::uint64_t value = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tx.send(value++);
    ctx.poll();
  }
  if (received != value * static_cast<std::uint64_t>(receivers)) state.SkipWithError("receivers fell behind");
  state.SetItemsProcessed(static_cast<std::int64_t>(received));
  rxs.clear();  // ends the pending receives
  ctx.poll();
}
BENCHMARK(BM_BroadcastSendRecv)->Arg(1)->Arg(8);

// Sending with nobody waiting: the cost a publisher pays per event.
void BM_BroadcastSendOnly(benchmark::State& state) {
  qor::Broadcast<std::uint64_t> tx(1024);
  auto rx = tx.subscribe();
  std::uint64_t value = 0;
  for (auto _ : state) tx.send(value++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastSendOnly);

asio::awaitable<void> ponger(qor::Notify& ping, qor::Notify& pong, bool& stop) {
  for (;;) {
    co_await ping.notified();
    if (stop) co_return;
    pong.notify_one();
  }
}

// One iteration: wake the other task and be woken by it (two hand-offs).
asio::awaitable<void> pinger(benchmark::State& state, qor::Notify& ping, qor::Notify& pong, bool& stop) {
  for (auto _ : state) {
    ping.notify_one();
    co_await pong.notified();
  }
  stop = true;
  ping.notify_one();
}

void BM_NotifyHandoff(benchmark::State& state) {
  asio::io_context ctx;
  qor::Notify ping, pong;
  bool stop = false;
  asio::co_spawn(ctx, ponger(ping, pong, stop), rethrow);
  asio::co_spawn(ctx, pinger(state, ping, pong, stop), rethrow);
  ctx.run();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NotifyHandoff);

void BM_NotifyHandoffAcrossThreads(benchmark::State& state) {
  qor::Runtime rt(2);
  rt.start();
  qor::Notify ping, pong;
  bool stop = false;
  rt.spawn(ponger(ping, pong, stop));
  rt.spawn(pinger(state, ping, pong, stop), asio::use_future).get();
  rt.join();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NotifyHandoffAcrossThreads)->UseRealTime();

// A request and its reply: the asking task wakes the other with a Notify
// and waits on a fresh OneShot, which the other answers (two waits parked
// and woken per iteration, one of each kind, and a channel made).
struct Exchange {
  qor::Notify ask;
  std::optional<qor::OneShot<std::uint64_t>::Sender> reply;
  bool stop = false;
};

asio::awaitable<void> answerer(Exchange& x) {
  for (std::uint64_t n = 0;; ++n) {
    co_await x.ask.notified();
    if (x.stop) co_return;
    x.reply->send(n);
  }
}

asio::awaitable<void> asker(benchmark::State& state, Exchange& x) {
  for (auto _ : state) {
    auto [tx, rx] = qor::OneShot<std::uint64_t>::channel();
    x.reply.emplace(std::move(tx));
    x.ask.notify_one();
    auto answer = co_await rx.recv();
    benchmark::DoNotOptimize(answer);
  }
  x.stop = true;
  x.ask.notify_one();
}

// The same request with a time limit on the wait for its reply, which the
// reply always beats: the limit's timer is started and cancelled per request.
asio::awaitable<void> limited_asker(benchmark::State& state, Exchange& x, qor::Clock& clock) {
  for (auto _ : state) {
    auto [tx, rx] = qor::OneShot<std::uint64_t>::channel();
    x.reply.emplace(std::move(tx));
    x.ask.notify_one();
    auto answer = co_await qor::with_timeout(clock, std::chrono::seconds(30), rx.recv());
    benchmark::DoNotOptimize(answer);
  }
  x.stop = true;
  x.ask.notify_one();
}

void BM_OneShotReplyWithinLimit(benchmark::State& state) {
  asio::io_context ctx;
  qor::SystemClock clock;
  Exchange x;
  asio::co_spawn(ctx, answerer(x), rethrow);
  asio::co_spawn(ctx, limited_asker(state, x, clock), rethrow);
  ctx.run();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneShotReplyWithinLimit);

void BM_OneShotReplyWithinLimitAcrossThreads(benchmark::State& state) {
  qor::Runtime rt(2);
  rt.start();
  qor::SystemClock clock;
  Exchange x;
  rt.spawn(answerer(x));
  rt.spawn(limited_asker(state, x, clock), asio::use_future).get();
  rt.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneShotReplyWithinLimitAcrossThreads)->UseRealTime();

void BM_OneShotReply(benchmark::State& state) {
  asio::io_context ctx;
  Exchange x;
  asio::co_spawn(ctx, answerer(x), rethrow);
  asio::co_spawn(ctx, asker(state, x), rethrow);
  ctx.run();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneShotReply);

void BM_OneShotReplyAcrossThreads(benchmark::State& state) {
  qor::Runtime rt(2);
  rt.start();
  Exchange x;
  rt.spawn(answerer(x));
  rt.spawn(asker(state, x), asio::use_future).get();
  rt.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneShotReplyAcrossThreads)->UseRealTime();

// A semaphore with one permit passed back and forth between two tasks that
// both want it: each release hands the permit to the queued task.
asio::awaitable<void> semaphore_partner(qor::Semaphore& sem, bool& stop) {
  while (!stop) {
    auto permit = co_await sem.acquire();
  }
}

asio::awaitable<void> semaphore_driver(benchmark::State& state, qor::Semaphore& sem, bool& stop) {
  auto held = co_await sem.acquire();
  for (auto _ : state) {
    held->release();                  // the partner is queued: it gets the permit
    held = co_await sem.acquire();    // queued behind it until it lets go
  }
  stop = true;
}

void BM_SemaphoreHandoff(benchmark::State& state) {
  asio::io_context ctx;
  qor::Semaphore sem(1);
  bool stop = false;
  asio::co_spawn(ctx, semaphore_driver(state, sem, stop), rethrow);
  ctx.poll();  // the driver holds the permit
  asio::co_spawn(ctx, semaphore_partner(sem, stop), rethrow);
  ctx.run();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SemaphoreHandoff);

void BM_SemaphoreUncontended(benchmark::State& state) {
  qor::Semaphore sem(1);
  for (auto _ : state) {
    auto permit = sem.try_acquire();
    benchmark::DoNotOptimize(permit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreUncontended);

}  // namespace

BENCHMARK_MAIN();
