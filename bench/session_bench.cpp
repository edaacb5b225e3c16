// The cost of the session output pipeline on its own, without SSH: what one
// chunk of terminal output costs from the moment the task has read it until
// an attached view holds it (bracketed-paste scan, replay buffer with its
// 2 MiB trimming, broadcast to the view). Each iteration copies 16 KiB of
// fresh output into a new chunk, as the task does with channel data, pushes
// it and lets the view take it. Read against the end-to-end session figure
// to see how much of a session's throughput the pipeline itself takes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qor/events/event_bus.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/output_pipeline.hpp"

namespace {

qor::SessionContext make_session() {
  auto [sender, receiver] = qor::make_session_command_queue();
  const qor::Uuid id = qor::Uuid::v4();
  qor::SessionInfo info;
  info.id = id;
  qor::ConnectSpec spec;
  spec.label = "bench";
  auto handle = std::make_shared<qor::SessionHandle>(id, spec, std::move(sender), info);
  return qor::SessionContext{id, std::move(handle), qor::EventBus(), nullptr, nullptr,
                             std::make_shared<qor::SystemClock>()};
}

// Terminal-like bytes: printable lines with colour sequences, no bracketed
// paste sequence.
std::string sample_output(std::size_t size) {
  const std::string line = "\x1b[32m-rw-r--r--\x1b[0m 1 root root  4096 Dec 17 02:18 some-file-name.log\r\n";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

void BM_PushOutput(benchmark::State& state) {
  const auto chunk_size = static_cast<std::size_t>(state.range(0));
  const auto views = static_cast<int>(state.range(1));
  const std::string source = sample_output(chunk_size);
  qor::SessionContext session = make_session();
  std::vector<qor::Broadcast<qor::OutputChunk>::Receiver> receivers;
  for (int i = 0; i < views; ++i) receivers.push_back(session.handle->output.subscribe());

  std::uint64_t taken = 0;
  for (auto _ : state) {
    qor::session_push_output(session, qor::OutputChunk::copy_of(source));
    for (auto& receiver : receivers) {
      auto chunk = receiver.try_recv();
      if (!chunk) {
        state.SkipWithError("the view missed a chunk");
        return;
      }
      taken += chunk->size();
      benchmark::DoNotOptimize(chunk->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk_size));
  state.counters["view_bytes"] = static_cast<double>(taken);
}
BENCHMARK(BM_PushOutput)->Args({16 * 1024, 1})->Args({16 * 1024, 0})->Args({32 * 1024, 1})->Args({1024, 1});

// A notice: formatting plus the same road as output.
void BM_WriteNotice(benchmark::State& state) {
  qor::SessionContext session = make_session();
  auto receiver = session.handle->output.subscribe();
  for (auto _ : state) {
    qor::session_write_notice(session, "Connection lost (write failed). Reconnecting in 1s\u2026");
    benchmark::DoNotOptimize(receiver.try_recv());
  }
}
BENCHMARK(BM_WriteNotice);

// A keystroke through a connected session's command queue, without SSH:
// the sender queues one typed byte and wakes the task's wait on its channel
// (here a counter, as the channel's own waker bumps one), and the task takes
// the command. The queue's own share of a keystroke's way.
void BM_CommandQueueKeystroke(benchmark::State& state) {
  auto [sender, receiver] = qor::make_session_command_queue();
  std::atomic<std::uint64_t> wakes{0};
  receiver.set_waker([&wakes] { wakes.fetch_add(1, std::memory_order_relaxed); });
  const qor::SharedBytes key(std::string("a"));
  for (auto _ : state) {
    if (!sender.send(qor::SessionCommand::input(key))) {
      state.SkipWithError("the queue refused a keystroke");
      return;
    }
    auto command = receiver.try_recv();
    benchmark::DoNotOptimize(command);
  }
  state.counters["wakes"] = static_cast<double>(wakes.load());
}
BENCHMARK(BM_CommandQueueKeystroke);

}  // namespace

BENCHMARK_MAIN();
