#include "qor/metrics/monitor.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <array>
#include <variant>

#include "qor/metrics/monitor_timers.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/run_at.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/ssh/connect.hpp"
#include "qor/winhost/detect.hpp"
#include "qor/winhost/powershell.hpp"

namespace qor {
namespace {

constexpr Logger kLog("qor_core::metrics");
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 8192;
// The last line of a POSIX block, without its line end.
constexpr std::string_view kBlockEnd = "__end__";

std::uint32_t clamp_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) return 0;
  return ms > 4'294'967'295LL ? 4'294'967'295U : static_cast<std::uint32_t>(ms);
}

CoreError probe_exited() { return CoreError::connection("the probe exited"); }

}  // namespace

// A probe on its session channel: dropping it closes the channel and gives
// the connection's lease back, which is how a probe is stopped.
class RunningProbe {
 public:
  explicit RunningProbe(SessionChannel channel) : channel_(std::move(channel)) {}

  Channel& channel() { return channel_.channel; }
  PooledConnection* connection() { return channel_.lease.connection().get(); }
  // Closes the channel at once, even under a read or write in progress,
  // which then ends; the probe is of no further use.
  void close_channel() { Channel closing = std::move(channel_.channel); }

  // The next line into `line` (true), or false at the end of the output.
  // With `until`, a text that ends what is awaited, the channel is read once
  // that text has come rather than packet by packet.
  asio::awaitable<tl::expected<bool, CoreError>> read_line(std::string& line, std::string_view until = {}) {
    for (;;) {
      switch (lines_.next(line)) {
        case ProbeLineBuffer::Next::Line:
          co_return true;
        case ProbeLineBuffer::Next::TooLong:
          co_return tl::unexpected(CoreError::io("invalid data: a probe line is too long"));
        case ProbeLineBuffer::Next::NeedMore:
          break;
      }
      // Only with no part line held: the rest of a line that began with
      // the text would not hold it again. (Not a conditional expression
      // around the two co_awaits: g++ 12 copies such a result bit by bit,
      // and a short error text then points into this frame.)
      tl::expected<std::size_t, CoreError> n;
      if (until.empty() || !lines_.empty()) {
        n = co_await channel_.channel.read_some(buffer_);
      } else {
        n = co_await channel_.channel.read_some_until(buffer_, until);
      }
      if (!n) co_return tl::unexpected(std::move(n.error()));
      if (*n == 0) co_return false;
      lines_.append(std::string_view(reinterpret_cast<const char*>(buffer_.data()), *n));
    }
  }

  // The POSIX probe's blocks are framed here, one after the other, each
  // line read into storage the earlier blocks left: a steady probe reads a
  // block without allocating for its lines.
  PosixBlockFrame& posix_frame() { return posix_frame_; }
  std::string& posix_line() { return posix_line_; }

 private:
  SessionChannel channel_;
  ProbeLineBuffer lines_;
  PosixBlockFrame posix_frame_;
  std::string posix_line_;
  // Kept with the probe rather than in the frame of each read_line call:
  // a frame that large is a fresh heap block per line, and a block brings
  // some forty lines.
  std::array<std::byte, kReadBuffer> buffer_;
};

MonitorState::MonitorState(MonitorArgs a) : args(std::move(a)) {}
MonitorState::~MonitorState() = default;
MonitorState::MonitorState(MonitorState&&) noexcept = default;

std::string monitor_connect_error_text(MonitorState& state, const CoreError& error, MonoTime now) {
  switch (error.kind()) {
    case CoreError::Kind::HostKeyRejected:
      state.needs_terminal = std::string(kNeedsHostKeyText);
      return *state.needs_terminal;
    case CoreError::Kind::AuthFailed:
    case CoreError::Kind::Cancelled:
      state.needs_terminal = std::string(kNeedsLoginText);
      return *state.needs_terminal;
    default:
      break;
  }
  state.retry_at = now + state.backoff;
  state.backoff = std::min(state.backoff * 2, kMaxBackoff);
  kLog.debug("metrics probe: " + error.message(), {{"host", state.args.spec.label}});
  return error.message();
}

namespace {

// Reads the start-up lines up to "ready" and installs the probe.
asio::awaitable<tl::expected<void, CoreError>> await_probe_ready(MonitorState& state,
                                                                 std::unique_ptr<RunningProbe> probe, bool windows) {
  ProbeStartup startup;
  std::string line;
  for (;;) {
    auto read = co_await probe->read_line(line);
    if (!read) co_return tl::unexpected(std::move(read.error()));
    if (!*read) co_return tl::unexpected(probe_exited());
    if (startup.take(line)) break;
  }
  state.os = std::move(startup.os);
  state.os_version = std::move(startup.os_version);
  state.is_windows = windows;
  state.posix_counters = {};
  state.windows_counters = {};
  state.pace_secs = 0;
  state.probe = std::move(probe);
  co_return tl::expected<void, CoreError>();
}

asio::awaitable<tl::expected<void, CoreError>> start_windows_probe(MonitorState& state, SessionChannel channel) {
  auto probe = std::make_unique<RunningProbe>(std::move(channel));
  const std::string command = "powershell -NoProfile -NonInteractive -OutputFormat Text -EncodedCommand " +
                              powershell_encoded_command(windows_probe_bootstrap());
  if (auto exec = co_await probe->channel().request_exec(command); !exec) {
    co_return tl::unexpected(CoreError::connection("could not start the probe: " + exec.error().message()));
  }
  const std::uint32_t interval = state.args.interval->load();
  const std::uint32_t pace = interval < 3 ? 2 : interval;
  if (auto written = co_await probe->channel().write_all(windows_probe_input_line(pace)); !written) {
    co_return tl::unexpected(std::move(written.error()));
  }
  // Nothing else is ever written to a Windows probe: its input ends here,
  // so a launcher that reads the input to its end before it starts the
  // script does not wait for ever.
  if (auto ended = co_await probe->channel().send_eof(); !ended) co_return tl::unexpected(std::move(ended.error()));
  auto ready = co_await await_probe_ready(state, std::move(probe), true);
  if (!ready) co_return ready;
  state.pace_secs = pace;
  co_return tl::expected<void, CoreError>();
}

bool says_windows(const std::optional<RemotePlatform>& platform) { return platform && platform->windows; }

asio::awaitable<tl::expected<void, CoreError>> start_probe(MonitorState& state, std::shared_ptr<ConnectionPool> pool) {
  auto channel = co_await open_session_channel(pool, state.args.spec, state.args.context);
  if (!channel) co_return tl::unexpected(std::move(channel.error()));
  if (says_windows(channel->lease.connection()->platform())) {
    co_return co_await start_windows_probe(state, std::move(*channel));
  }
  auto probe = std::make_unique<RunningProbe>(std::move(*channel));
  if (auto exec = co_await probe->channel().request_exec(posix_probe_command()); !exec) {
    co_return tl::unexpected(CoreError::connection("could not start the probe: " + exec.error().message()));
  }
  auto ready = co_await await_probe_ready(state, std::move(probe), false);
  if (ready || ready.error().kind() != CoreError::Kind::Connection || ready.error().message() != probe_exited().message()) {
    co_return ready;
  }
  // A shell that ended before "ready" may be Windows, whose banner did not
  // say so: ask once, and start the Windows probe on a fresh channel.
  // Named first: g++ 12 destroys a temporary inside a co_await twice.
  RemoteTarget target{pool, state.args.context, state.args.spec};
  auto platform = co_await detect_remote_os(std::move(target));
  if (!platform) co_return tl::unexpected(std::move(platform.error()));
  if (!platform->windows) co_return ready;
  auto second = co_await open_session_channel(pool, state.args.spec, state.args.context);
  if (!second) co_return tl::unexpected(std::move(second.error()));
  co_return co_await start_windows_probe(state, std::move(*second));
}

// A block's lines (the POSIX probe's stay in its frame) and its latency.
struct Block {
  std::vector<std::string> lines;
  std::optional<std::uint32_t> latency_ms;
};

// Reads a block into the probe's frame; its latency.
asio::awaitable<tl::expected<std::optional<std::uint32_t>, CoreError>> request_posix_block(RunningProbe& probe,
                                                                                          Clock& clock) {
  const auto t0 = clock.now();
  if (auto written = co_await probe.channel().write_all(std::string_view("\n")); !written) {
    co_return tl::unexpected(std::move(written.error()));
  }
  PosixBlockFrame& frame = probe.posix_frame();
  frame.restart();
  std::string& line = probe.posix_line();
  std::optional<std::uint32_t> latency_ms;
  for (;;) {
    // The first "t" is timed as it comes; the lines after it are wanted
    // only as a whole block.
    auto read = co_await probe.read_line(line, latency_ms ? kBlockEnd : std::string_view());
    if (!read) co_return tl::unexpected(std::move(read.error()));
    if (!*read) co_return tl::unexpected(probe_exited());
    switch (frame.take(line)) {
      case PosixBlockFrame::Step::FirstT:
        latency_ms = clamp_ms(clock.now() - t0);
        break;
      case PosixBlockFrame::Step::Complete:
        co_return latency_ms;
      case PosixBlockFrame::Step::More:
        break;
    }
  }
}

// The Windows probe answers on its own schedule, so its latency is the
// connection's: a keep-alive the server must answer, timed. A slow answer
// leaves the sample without one rather than holding the block back.
inline constexpr std::chrono::seconds kKeepaliveLatencyLimit{5};

asio::awaitable<std::optional<std::uint32_t>> keepalive_latency(RunningProbe& probe, Clock& clock) {
  PooledConnection* connection = probe.connection();
  if (connection == nullptr) co_return std::nullopt;
  auto answered = co_await with_timeout(clock, kKeepaliveLatencyLimit, connection->handle().keepalive_round_trip());
  if (!answered || !*answered) co_return std::nullopt;
  co_return clamp_ms(**answered);
}

// A block, or none when the probe said "bye" (it is replaced at once).
asio::awaitable<tl::expected<std::optional<Block>, CoreError>> read_windows_block(RunningProbe& probe, Clock& clock) {
  WindowsBlockFrame frame;
  for (;;) {
    std::string line;
    auto read = co_await probe.read_line(line);
    if (!read) co_return tl::unexpected(std::move(read.error()));
    if (!*read) co_return tl::unexpected(probe_exited());
    switch (frame.take(std::move(line))) {
      case WindowsBlockFrame::Step::Complete: {
        Block block{std::move(frame.lines), std::nullopt};
        block.latency_ms = co_await keepalive_latency(probe, clock);
        co_return std::optional<Block>(std::move(block));
      }
      case WindowsBlockFrame::Step::Bye:
        co_return std::optional<Block>();
      case WindowsBlockFrame::Step::More:
        break;
    }
  }
}

// Connects to the SSH port to see whether the host answers: "up" with the
// connect time, or "down".
asio::awaitable<std::optional<std::uint32_t>> tcp_latency(Clock& clock, const ConnectSpec& spec) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
  const auto t0 = clock.now();
  auto connect = [](std::shared_ptr<asio::ip::tcp::socket> socket, std::string host,
                    std::uint16_t port) -> asio::awaitable<bool> {
    asio::ip::tcp::resolver resolver(socket->get_executor());
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
    if (resolve_error == asio::error::operation_aborted) throw asio::system_error(resolve_error);
    if (resolve_error) co_return false;
    auto [connect_error, endpoint] = co_await asio::async_connect(*socket, endpoints, kAwait);
    if (connect_error == asio::error::operation_aborted) throw asio::system_error(connect_error);
    co_return !connect_error;
  };
  auto connected = co_await with_timeout(clock, std::chrono::seconds(5), connect(socket, spec.address, spec.port));
  if (!connected || !*connected) co_return std::nullopt;
  const std::uint32_t latency = clamp_ms(clock.now() - t0);
  auto read_banner = [](std::shared_ptr<asio::ip::tcp::socket> socket) -> asio::awaitable<void> {
    std::array<char, 256> buffer;
    auto [error, n] = co_await socket->async_read_some(asio::buffer(buffer), kAwait);
    if (error == asio::error::operation_aborted) throw asio::system_error(error);
  };
  co_await with_timeout(clock, std::chrono::seconds(2), read_banner(socket));
  constexpr std::string_view kIdentification = "SSH-2.0-Qorvane_monitor\r\n";
  co_await asio::async_write(*socket, asio::buffer(kIdentification), kAwait);
  std::error_code ignored;
  socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket->close(ignored);
  co_return latency;
}

// Fills the readings of a sample from a block the probe gave.
void take_block(MonitorState& state, MetricsSample& sample, const std::vector<std::string>& lines,
                std::optional<std::uint32_t> latency_ms, MonoTime now) {
  sample.os = state.os;
  sample.os_version = state.os_version;
  sample.take_reading(state.is_windows ? parse_windows_probe(state.windows_counters, lines, now)
                                       : parse_metrics(state.posix_counters, lines, now));
  sample.status = SampleStatus::Up;
  sample.latency_ms = latency_ms;
  if (!state.os || (*state.os != "Linux" && *state.os != "FreeBSD" && *state.os != "Windows")) {
    sample.probe_error = "detailed metrics are not available for " + state.os.value_or("this system");
  }
}

std::chrono::seconds monitor_interval(const MonitorState& state) {
  return std::chrono::seconds(std::max<std::uint32_t>(state.args.interval->load(), 2));
}

// What made a probe fail, and when the sample it failed in began.
struct ProbeFailure {
  CoreError error;
  std::int64_t at_ms = 0;
};

// The POSIX probe's samples for as long as it answers, taken on its
// connection's owner: the interval's timer fires there, and the block is
// asked for, read, parsed and recorded there, where every channel call is
// made in place, so that a steady monitor changes threads only when its
// probe fails.
asio::awaitable<std::optional<ProbeFailure>> sample_posix_probe(MetricsHub& hub, MonitorState& state) {
  Clock& clock = hub.clock();
  const auto timers = MonitorTimers::create(hub.clock_handle(), co_await asio::this_coro::executor);
  RunningProbe& probe = *state.probe;
  for (;;) {
    MetricsSample sample;
    sample.host_id = state.args.host_id;
    sample.at_ms = clock.system_ms();
    // Named first: g++ 12 destroys a temporary inside a co_await twice.
    auto request = request_posix_block(probe, clock);
    auto read = co_await timers->limit(kPosixBlockLimit, [&probe] { probe.close_channel(); }, std::move(request));
    if (!read) co_return ProbeFailure{CoreError::connection("the probe stopped answering"), sample.at_ms};
    if (!*read) co_return ProbeFailure{std::move(read->error()), sample.at_ms};
    take_block(state, sample, probe.posix_frame().lines, **read, clock.now());
    hub.record_sample(std::move(sample));
    co_await timers->sleep(*state.args.wake, monitor_interval(state));
  }
}

}  // namespace

asio::awaitable<void> metrics_loop(std::shared_ptr<MetricsHub> hub, MonitorArgs args) {
  MonitorState state(std::move(args));
  Clock& clock = hub->clock();
  auto pool = hub->connection_pool();
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  const auto timers = MonitorTimers::create(hub->clock_handle(), strand);
  for (;;) {
    const std::uint32_t interval = std::max<std::uint32_t>(state.args.interval->load(), 2);
    if (state.probe && state.is_windows && state.pace_secs != interval) {
      state.probe.reset();
      continue;
    }
    std::optional<std::string> error_text;
    if (!state.probe) {
      if (state.needs_terminal) {
        if (pool && pool->has_connection(state.args.spec.pool_key)) {
          state.needs_terminal.reset();
        } else {
          error_text = state.needs_terminal;
        }
      }
      bool start = false;
      if (state.retry_at && clock.now() < *state.retry_at) {
        if (!error_text) error_text = "waiting to reconnect";
      } else {
        start = !state.needs_terminal;
      }
      if (start) {
        auto started = co_await with_timeout(clock, kProbeStartLimit, start_probe(state, pool));
        if (started && *started) {
          state.backoff = kFirstBackoff;
          state.retry_at.reset();
        } else {
          const CoreError error = started ? started->error() : CoreError::connection("timed out");
          state.probe.reset();
          error_text = monitor_connect_error_text(state, error, clock.now());
        }
      }
    }
    MetricsSample sample;
    sample.host_id = state.args.host_id;
    sample.at_ms = clock.system_ms();
    bool taken = false;
    if (state.probe) {
      std::optional<CoreError> failure;
      if (!state.is_windows) {
        // Samples are taken at the probe's home until it fails; the state
        // is handed over with it and is touched only there meanwhile.
        asio::any_io_executor owner = state.probe->channel().owner_executor();
        if (!owner) owner = strand;
        auto failed = co_await run_at(owner, sample_posix_probe(*hub, state));
        if (failed) {
          failure = std::move(failed->error);
          sample.at_ms = failed->at_ms;
        }
      } else {
        // The wake signal restarts a Windows probe, which then delivers a
        // block at once.
        auto woken = state.args.wake->notified(detail::error_as_value);
        auto limit = std::chrono::seconds(state.pace_secs + 30);
        auto read = co_await with_timeout(clock, limit, detail::race(read_windows_block(*state.probe, clock), std::move(woken)));
        if (!read) {
          failure = CoreError::connection("the probe stopped answering");
        } else if (!*read) {
          state.probe.reset();  // woken
          continue;
        } else if (!**read) {
          failure = std::move((**read).error());
        } else if (!***read) {
          state.probe.reset();  // "bye"
          continue;
        } else {
          Block block = std::move(****read);
          sample.at_ms = clock.system_ms();
          take_block(state, sample, block.lines, block.latency_ms, clock.now());
          taken = true;
        }
      }
      if (failure) {
        state.probe.reset();
        error_text = monitor_connect_error_text(state, *failure, clock.now());
      }
    }
    if (!taken) {
      sample.os = state.os;
      sample.os_version = state.os_version;
      if (state.args.spec.jump) {
        sample.status = SampleStatus::Unknown;
      } else {
        sample.latency_ms = co_await tcp_latency(clock, state.args.spec);
        sample.status = sample.latency_ms ? SampleStatus::Up : SampleStatus::Down;
      }
      sample.probe_error = std::move(error_text);
    }
    hub->record_sample(std::move(sample));
    if (state.probe && state.is_windows) continue;
    co_await timers->sleep(*state.args.wake, monitor_interval(state));
  }
}

}  // namespace qor
