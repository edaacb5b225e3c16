// The cost of logging a session's output: what SessionLogWriter::write takes
// per chunk of terminal output, in plain-text mode (escape sequences
// filtered, lines stamped) and in raw mode (bytes copied, stamps inserted),
// for 4 KiB and 32 KiB chunks. The figure is bytes of terminal output per
// second, including the write to the file (the page cache, not the disk: no
// chunk is synced). Parts are capped at 64 MiB and the files removed now and
// then outside the timed region so the folder does not grow without bound.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "qor/session/session_log_writer.hpp"

namespace {

constexpr std::uint64_t kPartCap = 64ull << 20;
constexpr std::uint64_t kBytesPerFolder = 256ull << 20;

// Terminal-like bytes: coloured listing lines, a prompt with a title
// sequence, and a progress line redrawn with carriage returns.
std::string sample_output(std::size_t size) {
  const std::string block =
      "\x1b[01;34mdrwxr-xr-x\x1b[0m  2 deploy deploy  4096 Mar  7 14:15 \x1b[01;34mreleases\x1b[0m\r\n"
      "-rw-r--r--  1 deploy deploy 18231 Mar  7 14:15 application.log\r\n"
      "\x1b]0;deploy@web01: /srv/app\x07\x1b[01;32mdeploy@web01\x1b[00m:\x1b[01;34m/srv/app\x1b[00m$ ls -l\r\n"
      " 10% [=====                ]\r 55% [===========          ]\r100% [=====================]\r\n";
  std::string out;
  while (out.size() < size) out += block;
  out.resize(size);
  return out;
}

void log_output(benchmark::State& state, bool raw) {
  const auto chunk_size = static_cast<std::size_t>(state.range(0));
  const std::string chunk = sample_output(chunk_size);
  qor::bench::Folder folder("qor-session-log-bench");
  const qor::SessionLogOptions options{folder.path() / "logs", "web01", "bench", kPartCap, raw};
  std::uint64_t written = 0;
  std::unique_ptr<qor::SessionLogWriter> writer;
  const auto reopen = [&] {
    if (writer) writer->close(std::chrono::system_clock::now());
    writer.reset();
    std::filesystem::remove_all(options.folder);
    writer = qor::bench::must(qor::open_session_log(options, std::chrono::system_clock::now()), "open the log");
    written = 0;
  };
  reopen();
  for (auto _ : state) {
    if (written >= kBytesPerFolder) {
      state.PauseTiming();
      reopen();
      state.ResumeTiming();
    }
    auto result = writer->write(chunk, true, std::chrono::system_clock::now());
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    written += chunk.size();
  }
  writer->close(std::chrono::system_clock::now());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk_size));
}

void BM_SessionLogPlain(benchmark::State& state) { log_output(state, false); }
void BM_SessionLogRaw(benchmark::State& state) { log_output(state, true); }

BENCHMARK(BM_SessionLogPlain)->Arg(4096)->Arg(32768);
BENCHMARK(BM_SessionLogRaw)->Arg(4096)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
