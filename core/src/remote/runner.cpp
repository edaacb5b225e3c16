#include "qor/remote/runner.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/base/uuid.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/ssh/connect.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopStepLimit = 2s;
// Largest piece of output taken off the channel at once.
constexpr std::size_t kChunk = 64 * 1024;

std::uint64_t whole_seconds(std::chrono::nanoseconds timeout) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

// The deadline of a run on `clock`, kept clear of overflow for very long
// limits.
Clock::time_point deadline_after(const Clock& clock, std::chrono::nanoseconds timeout) {
  const auto now = clock.now();
  const auto room = Clock::time_point::max() - now;
  const auto limit = std::chrono::duration_cast<Clock::duration>(std::max(timeout, std::chrono::nanoseconds(0)));
  return limit >= room ? Clock::time_point::max() : now + limit;
}

// One run's stop switch: the caller's cancel and the time limit folded into
// one token that every wait of the run is raced against. The timer runs as
// its own task until the deadline or until the run says it is done.
class RunStop {
 public:
  RunStop(const CancellationToken& cancel, std::shared_ptr<Clock> clock, std::chrono::nanoseconds timeout)
      : token_(cancel.child()), timed_out_(std::make_shared<std::atomic<bool>>(false)), seconds_(whole_seconds(timeout)) {
    clock_ = std::move(clock);
    deadline_ = deadline_after(*clock_, timeout);
  }
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;
  ~RunStop() { done_.cancel(); }

  void start(const asio::any_io_executor& executor) {
    asio::co_spawn(asio::make_strand(executor), timer(clock_, deadline_, token_, done_, timed_out_), asio::detached);
  }

  const CancellationToken& token() const noexcept { return token_; }
  const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }
  // The error or end a stopped run reports.
  bool timed_out() const noexcept { return timed_out_->load(); }
  RemoteError timeout_error() const { return RemoteError::timed_out(seconds_); }

 private:
  static asio::awaitable<void> timer(std::shared_ptr<Clock> clock, Clock::time_point deadline, CancellationToken stop,
                                     CancellationToken done, std::shared_ptr<std::atomic<bool>> timed_out) {
    try {
      auto slept = co_await with_cancellation(done, clock->sleep_until(deadline));
      if (!slept) co_return;
    } catch (const std::system_error&) {
      co_return;  // the clock went away with the runtime
    }
    timed_out->store(true);
    stop.cancel();
  }

  CancellationToken token_;
  CancellationToken done_;
  std::shared_ptr<std::atomic<bool>> timed_out_;
  std::uint64_t seconds_;
  std::shared_ptr<Clock> clock_;
  Clock::time_point deadline_;
};

// How the channel's part of a run ended.
struct Ending {
  bool stopped = false;  // the stop switch fired; the command was stopped
  std::optional<std::uint32_t> exit_status;
  std::optional<std::string> signal;
};

RemoteError core_failure(CoreError error) { return RemoteError::core_failure(std::move(error)); }

RemoteResult<void> refuse_nul(std::string_view line) {
  // The line reaches the library as a C string: a NUL would cut the command
  // short, possibly inside its quotes, and run something else than asked.
  if (line.find('\0') != std::string_view::npos)
    return tl::make_unexpected(core_failure(CoreError::invalid_input("the command line holds a NUL byte")));
  return {};
}

RemoteResult<void> refuse_input_with_password(const RemoteCommand& command) {
  if (command.sudo.kind == SudoMode::Kind::Password && command.input)
    return tl::make_unexpected(core_failure(CoreError::internal("stdin cannot be combined with a sudo password")));
  return {};
}

// Once the exec request is on its way the command may be running: the
// server starts it before it answers. So a connection that ends from then
// on has ended under a started command whichever step saw it go, and the
// run ends as at the end of the message stream. Which step that is comes
// down to timing (a loaded machine reads the reset while the answer is
// still awaited, or while end-of-file is sent); the library's text for it
// would tell the user the run never got going, and the command would be
// left running.
bool connection_ended(const SessionChannel& session) {
  return session.lease && session.lease.connection()->handle().is_closed();
}

// Opens the channel, sends the line and the input, then hands every chunk
// to `sink` until the channel ends or the stop switch fires (then the
// command is stopped first).
asio::awaitable<RemoteResult<Ending>> execute(const RemoteTarget& target, const std::string& line,
                                              std::optional<SecretBuffer> input, RunStop& stop,
                                              const RemoteOutputCallback& sink) {
  auto opening = open_session_channel(target.pool, target.spec, target.context);
  auto opened = co_await with_cancellation(stop.token(), std::move(opening));
  if (!opened) co_return Ending{true, {}, {}};
  if (!*opened) co_return tl::make_unexpected(core_failure(opened->error()));
  SessionChannel session = std::move(**opened);
  Channel& channel = session.channel;

  auto started = co_await channel.request_exec(line);
  if (!started && connection_ended(session)) co_return Ending{};
  if (!started) {
    // The library words a refused request "Channel request exec failed".
    if (started.error().detail().find("request exec failed") != std::string::npos)
      co_return tl::make_unexpected(core_failure(CoreError::connection(target.spec.label + " refused to run a command")));
    co_return tl::make_unexpected(core_failure(started.error()));
  }
  bool closed_early = false;
  if (input && !input->empty()) {
    auto writing = channel.write_all(input->bytes());
    auto written = co_await with_cancellation(stop.token(), std::move(writing));
    input.reset();
    if (!written) {
      co_await stop_remote_command(channel, stop.clock());
      co_return Ending{true, {}, {}};
    }
    // A command may end without reading its input: sudo that still holds a
    // fresh timestamp from an earlier command on the connection never reads
    // the password, so a quick script can be over, and the server's close
    // in, before the password is written, or while a long input is. The
    // command's status came ahead of that close and is read below.
    if (!*written) {
      closed_early = co_await channel.close_arrived();
      if (!closed_early && connection_ended(session)) co_return Ending{};
      if (!closed_early) co_return tl::make_unexpected(core_failure(written->error()));
    }
  }
  input.reset();
  if (!closed_early) {
    auto eof = co_await channel.send_eof();
    if (!eof && connection_ended(session)) co_return Ending{};
    if (!eof) co_return tl::make_unexpected(core_failure(eof.error()));
  }

  Ending ending;
  for (;;) {
    // What has arrived already is taken without a race against the stop
    // switch (a race costs more than a chunk of output); the switch is
    // still looked at before every message.
    if (stop.token().is_cancelled()) {
      co_await stop_remote_command(channel, stop.clock());
      ending.stopped = true;
      co_return ending;
    }
    std::optional<ChannelMessage> arrived = co_await channel.try_next_message(kChunk);
    if (!arrived) {
      auto next = co_await with_cancellation(stop.token(), channel.next_message(kChunk));
      if (!next) {
        co_await stop_remote_command(channel, stop.clock());
        ending.stopped = true;
        co_return ending;
      }
      if (!*next) break;  // the connection ended
      arrived = std::move(*next);
    }
    ChannelMessage& message = *arrived;
    switch (message.kind) {
      case ChannelMessage::Kind::data: sink(0, message.bytes); break;
      case ChannelMessage::Kind::extended_data: sink(1, message.bytes); break;
      case ChannelMessage::Kind::exit_status: ending.exit_status = message.exit_status; break;
      case ChannelMessage::Kind::exit_signal: ending.signal = message.signal; break;
      case ChannelMessage::Kind::eof: break;
      case ChannelMessage::Kind::close: co_await channel.close(); co_return ending;
    }
  }
  co_await channel.close();
  co_return ending;
}

// A run that ended without an exit status did not finish as far as anyone
// can tell: the connection dropped, or the command was killed.
RemoteError missing_status(const ConnectSpec& spec, const Ending& ending) {
  if (ending.signal)
    return core_failure(CoreError::connection("the command on " + spec.label + " was ended by signal " + *ending.signal));
  return core_failure(CoreError::connection("the connection to " + spec.label + " ended before the command finished"));
}

struct Capture {
  std::string bytes;
  bool truncated = false;
  // A chunk is kept whole while less than the limit is held, so a buffer
  // ends at most one chunk beyond it; anything later is dropped and marked.
  void push(std::string_view chunk) {
    if (bytes.size() < kRemoteOutputLimit)
      bytes.append(chunk);
    else if (!chunk.empty())
      truncated = true;
  }
};

// Collects a run under its own stop switch: the output, or the time-out.
asio::awaitable<RemoteResult<std::pair<RemoteOutput, Ending>>> collect(const RemoteTarget& target,
                                                                       const std::string& line,
                                                                       std::optional<SecretBuffer> input,
                                                                       std::chrono::nanoseconds timeout) {
  RunStop stop(CancellationToken{}, target.pool->clock(), timeout);
  stop.start(target.pool->executor());
  Capture out;
  Capture err;
  const RemoteOutputCallback sink = [&](int stream, std::string_view chunk) { (stream == 0 ? out : err).push(chunk); };
  auto ran = co_await execute(target, line, std::move(input), stop, sink);
  if (!ran) co_return tl::make_unexpected(std::move(ran.error()));
  if (ran->stopped) co_return tl::make_unexpected(stop.timeout_error());
  RemoteOutput output;
  output.out = from_utf8_lossy(out.bytes);
  output.err = from_utf8_lossy(err.bytes);
  output.out_truncated = out.truncated;
  output.err_truncated = err.truncated;
  output.exit_status = ran->exit_status;
  co_return std::make_pair(std::move(output), std::move(*ran));
}

// Stopping a command is not left to the server alone. OpenSSH delivers TERM
// to the command's process group, but as the login user, so a command run
// through sudo (as root) never gets it; Dropbear does not deliver signals at
// all; and closing the channel does not end a command that is not writing.
// So every shell command carries a tag in its environment (`env` before the
// shell, so every process the command starts inherits it), and a stopped
// run is followed by a cleanup, as the same user and through the same sudo,
// that sends TERM to every process holding the tag. The cleanup reads /proc,
// so it reaches Linux hosts only; elsewhere the signal and the close remain.
struct RunTag {
  std::string tag;
  static RunTag make() {
    std::string hex = Uuid::v4().to_string();
    std::erase(hex, '-');
    return RunTag{"QOR_RUN=" + hex};
  }
  // Before the "sh -c" that the forms start with or that follows sudo's
  // "--"; the command text itself is left alone.
  void apply(std::string& line) const {
    constexpr std::string_view kSudoShell = "-- sh -c ";
    if (line.rfind("sh -c ", 0) == 0)
      line.insert(0, "env " + tag + " ");
    else if (const auto at = line.find(kSudoShell); at != std::string::npos)
      line.insert(at + 3, "env " + tag + " ");
  }
  std::string cleanup_script() const {
    return "p=$(grep -lsz -x -- '" + tag + "' /proc/[0-9]*/environ | cut -d/ -f3); [ -z \"$p\" ] || kill -TERM $p";
  }
};

asio::awaitable<void> end_tagged_run(const RemoteTarget& target, const RemoteCommand& command, const RunTag& tag) {
  RemoteCommand cleanup;
  cleanup.command = tag.cleanup_script();
  cleanup.sudo.kind = command.sudo.kind;
  cleanup.sudo.password = command.sudo.password.clone();
  const std::string line = wrap_remote_command(cleanup, target.spec.username);
  auto ran = co_await collect(target, line, remote_command_input(cleanup, target.spec.username), 10s);
  (void)ran;  // best effort: the run's own error is what the caller hears
}

// A started command whose connection ended under it: a server does not end
// a command without a terminal when its client goes (nor does closing its
// output, while it writes nothing), so it runs on, perhaps as root, while
// its caller reports a failure. Whatever holds the run's tag is ended over
// a fresh connection, as after a stop; a host that stays away costs the
// cleanup's own limit.
bool lost_mid_run(const Ending& ending) {
  return !ending.stopped && !ending.exit_status && !ending.signal;
}

}  // namespace

asio::awaitable<void> stop_remote_command(Channel& channel, std::shared_ptr<Clock> clock) {
  if (!channel.valid()) co_return;
  try {
    auto signalled = co_await with_timeout(*clock, kStopStepLimit, channel.send_signal("TERM"));
    (void)signalled;
    auto closed = co_await with_timeout(*clock, kStopStepLimit, channel.close());
    (void)closed;
  } catch (const std::system_error&) {
    // Stopping is best effort; the channel goes with its owner anyway.
  }
}

asio::awaitable<RemoteResult<RemoteOutput>> run_remote_plain(RemoteTarget target, std::string command_line,
                                                             std::optional<SecretBuffer> input,
                                                             std::chrono::nanoseconds timeout) {
  if (auto refused = refuse_nul(command_line); !refused) co_return tl::make_unexpected(refused.error());
  auto ran = co_await collect(target, command_line, std::move(input), timeout);
  if (!ran) co_return tl::make_unexpected(std::move(ran.error()));
  if (!ran->first.exit_status) co_return tl::make_unexpected(missing_status(target.spec, ran->second));
  co_return std::move(ran->first);
}

asio::awaitable<RemoteResult<RemoteOutput>> run_remote_command(RemoteTarget target, RemoteCommand command) {
  if (auto refused = refuse_input_with_password(command); !refused) co_return tl::make_unexpected(refused.error());
  std::string line = wrap_remote_command(command, target.spec.username);
  if (auto refused = refuse_nul(line); !refused) co_return tl::make_unexpected(refused.error());
  const bool sudo = sudo_in_effect(command, target.spec.username);
  const bool tagged = !command.raw_command;
  const RunTag tag = RunTag::make();
  if (tagged) tag.apply(line);
  auto input = remote_command_input(command, target.spec.username);
  auto ran = co_await collect(target, line, std::move(input), command.timeout);
  if (!ran) {
    if (tagged && ran.error().kind() == RemoteError::Kind::TimedOut) co_await end_tagged_run(target, command, tag);
    co_return tl::make_unexpected(std::move(ran.error()));
  }
  RemoteOutput& output = ran->first;
  if (sudo && output.exit_status != 0u) {
    if (auto sudo_error = classify_sudo_failure(output, command.sudo.kind)) co_return tl::make_unexpected(*sudo_error);
  }
  if (!output.exit_status) {
    if (tagged && lost_mid_run(ran->second)) co_await end_tagged_run(target, command, tag);
    co_return tl::make_unexpected(missing_status(target.spec, ran->second));
  }
  co_return std::move(output);
}

asio::awaitable<RemoteResult<StreamEnd>> run_remote_streaming(RemoteTarget target, RemoteCommand command,
                                                              RemoteOutputCallback on_output,
                                                              CancellationToken cancel) {
  if (auto refused = refuse_input_with_password(command); !refused) co_return tl::make_unexpected(refused.error());
  std::string line = wrap_remote_command(command, target.spec.username);
  if (auto refused = refuse_nul(line); !refused) co_return tl::make_unexpected(refused.error());
  const bool tagged = !command.raw_command;
  const RunTag tag = RunTag::make();
  if (tagged) tag.apply(line);
  RunStop stop(cancel, target.pool->clock(), command.timeout);
  stop.start(target.pool->executor());
  auto ran = co_await execute(target, line, remote_command_input(command, target.spec.username), stop, on_output);
  if (!ran) co_return tl::make_unexpected(std::move(ran.error()));
  if (ran->stopped) {
    if (tagged) co_await end_tagged_run(target, command, tag);
    if (stop.timed_out()) co_return tl::make_unexpected(stop.timeout_error());
    co_return StreamEnd{StreamEnd::Kind::Cancelled, std::nullopt};
  }
  if (!ran->exit_status) {
    if (tagged && lost_mid_run(*ran)) co_await end_tagged_run(target, command, tag);
    co_return tl::make_unexpected(missing_status(target.spec, *ran));
  }
  co_return StreamEnd{StreamEnd::Kind::Finished, ran->exit_status};
}

}  // namespace qor
