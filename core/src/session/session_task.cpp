#include "qor/session/session_task.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <algorithm>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "qor/base/core_error.hpp"
#include "qor/events/event_id.hpp"
#include "qor/base/text.hpp"
#include "qor/events/events.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/detail/race.hpp"
#include "qor/runtime/oneshot.hpp"
#include "qor/runtime/run_at.hpp"
#include "qor/session/output_pipeline.hpp"
#include "qor/remote/sudo.hpp"
#include "qor/ssh/connect.hpp"

namespace qor {

std::chrono::seconds reconnect_delay(std::uint32_t attempt) {
  return kReconnectDelays[std::min<std::size_t>(attempt, kReconnectDelays.size() - 1)];
}

std::string signal_text(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kStandard{"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT",
                                                              "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};
  if (std::find(kStandard.begin(), kStandard.end(), name) != kStandard.end()) return std::string(name);
  return "Custom(\"" + std::string(name) + "\")";
}

namespace {

constexpr Logger kSessionTaskLog{"qor::session"};

constexpr std::string_view kTerminalType = "xterm-256color";
constexpr std::string_view kConnectionGone = "the server stopped responding or closed the connection";
constexpr std::string_view kWriteFailed = "write failed";


// How a live connection ends.
struct Ended {
  std::string message;
  std::optional<std::uint32_t> exit_status;
};
struct Lost {
  std::string reason;
};
struct ReconnectNow {};
struct CloseNow {};
using TaskOutcome = std::variant<Ended, Lost, ReconnectNow, CloseNow>;

// What the task does next.
enum class Next { attempt, down, close };

using ConnectResult = tl::expected<SessionChannel, CoreError>;

// Runs detached, so that a Close while connecting can walk away from the
// attempt; a channel that arrives after that is dropped with the unsent
// value, which closes it and gives its lease back.
asio::awaitable<void> connect_into(std::shared_ptr<ConnectionPool> pool, ConnectSpec spec, SshContext ssh,
                                   OneShot<ConnectResult>::Sender done) {
  auto result = co_await open_session_channel(std::move(pool), std::move(spec), std::move(ssh));
  done.send(std::move(result));
}

std::string connection_lost_notice(std::string_view reason, std::chrono::seconds delay) {
  // Ends with U+2026 (horizontal ellipsis).
  return "Connection lost (" + std::string(reason) + "). Reconnecting in " + std::to_string(delay.count()) +
         "s\u2026";
}

class SessionTask {
 public:
  explicit SessionTask(SessionTaskStart start)
      : session_(std::move(start.context)),
        connector_(std::move(start.connector)),
        registry_(std::move(start.registry)),
        commands_(std::move(start.commands)),
        random_(std::random_device{}()) {}

  asio::awaitable<void> run() {
    kSessionTaskLog.debug("session task started", {{"session", session_.id.to_string()}});
    Next next = Next::attempt;
    while (next != Next::close) {
      if (next == Next::attempt)
        next = co_await attempt();
      else
        next = co_await wait_while_down();
    }
    finish();
  }

 private:
  struct Live {
    SessionChannel session;
    bool paused = false;
    std::optional<std::uint32_t> exit_status;
    std::uint32_t sent_cols = 0;
    std::uint32_t sent_rows = 0;
  };

  void set_state(SessionState state) { session_set_state(session_, std::move(state)); }
  void notice(std::string_view text) { session_write_notice(session_, text); }

  void store_size(const SessionCommand::Resize& resize) {
    session_.handle->info.with([&](SessionInfo& info) {
      info.cols = resize.cols;
      info.rows = resize.rows;
    });
  }

  bool coin() { return (random_() & 1u) != 0; }

  // One connection attempt and, once the shell is open, the live
  // connection, up to what happens when it ends.
  asio::awaitable<Next> attempt() {
    set_state(SessionState::connecting());
    auto context = connector_ ? connector_(session_.id)
                              : tl::expected<SessionConnectContext, CoreError>(
                                    tl::unexpect, CoreError::internal("the session has no connector"));
    if (!context) {
      set_state(SessionState::failed(context.error().message()));
      co_return Next::down;
    }

    queued_.clear();
    queued_bytes_ = 0;
    auto connected = co_await connect(std::move(*context));
    if (!connected) co_return Next::close;
    ConnectResult result = std::move(*connected);
    if (!result) {
      queued_.clear();
      queued_bytes_ = 0;
      const CoreError& error = result.error();
      kSessionTaskLog.info("session connect failed",
                {{"session", session_.id.to_string()}, {"error", error.message()}, {"attempt", attempt_}});
      if (is_permanent(error) || attempt_ == 0) {
        const std::string text = error.message();
        notice("Could not connect: " + text);
        set_state(SessionState::failed(text));
        co_return Next::down;
      }
      co_return co_await lose(error.message());
    }

    Live live;
    live.session = std::move(*result);
    const auto [cols, rows] = session_.handle->info.with([](const SessionInfo& info) {
      return std::pair{info.cols, info.rows};
    });
    auto refused = co_await open_terminal(live.session.channel, cols, rows);
    if (refused) {
      const std::string text = "The server refused a shell: " + *refused;
      kSessionTaskLog.info("session shell refused", {{"session", session_.id.to_string()}});
      notice(text);
      set_state(SessionState::failed(*refused));
      live.session.channel = Channel();
      live.session.lease.release();
      co_return Next::down;
    }

    if (attempt_ != 0) notice("Reconnected.");
    attempt_ = 0;
    set_state(SessionState::connected());
    kSessionTaskLog.info("session connected", {{"session", session_.id.to_string()}});
    co_await send_opening_input(live.session.channel);
    live.sent_cols = cols;
    live.sent_rows = rows;

    // The live connection runs where the connection's owner runs: a
    // keystroke then reaches the channel, and its echo the views, in steps
    // on the owner instead of a hand-over to it and back for every library
    // call and every wait.
    // (Not a conditional expression around two co_awaits: g++ 12 destroys
    // the result of such an expression twice.)
    auto owner = live.session.channel.owner_executor();
    TaskOutcome outcome;
    if (owner) {
      session_.handle->home.with([&](asio::any_io_executor& home) { home = owner; });
      auto connected = run_connected(live);
      outcome = co_await run_at(owner, std::move(connected));
      session_.handle->home.with([](asio::any_io_executor& home) { home = asio::any_io_executor(); });
    } else {
      outcome = co_await run_connected(live);
    }

    // The channel goes before the lease, and both before anything else
    // happens, so the pooled connection is free for others at once.
    live.session.channel = Channel();
    live.session.lease.release();

    if (auto* ended = std::get_if<Ended>(&outcome)) {
      notice(ended->message);
      set_state(SessionState::closed(ended->message, ended->exit_status));
      co_return Next::down;
    }
    if (auto* lost = std::get_if<Lost>(&outcome)) co_return co_await lose(lost->reason);
    if (std::holds_alternative<ReconnectNow>(outcome)) {
      attempt_ = 0;
      co_return Next::attempt;
    }
    co_return Next::close;
  }

  // The connection is made while commands keep coming. None when a
  // Close (or the end of the queue) abandoned the attempt.
  asio::awaitable<std::optional<ConnectResult>> connect(SessionConnectContext context) {
    auto [sender, receiver] = OneShot<ConnectResult>::channel();
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, connect_into(std::move(context.pool), session_.handle->spec, std::move(context.ssh), std::move(sender)),
                   asio::detached);
    for (;;) {
      if (auto command = commands_.try_recv()) {
        if (!take_while_connecting(*command)) co_return std::nullopt;
        continue;
      }
      if (commands_.ended()) co_return std::nullopt;
      auto finished = co_await detail::race(receiver.recv(asio::use_awaitable), commands_.ready());
      if (!finished) continue;
      if (!*finished)
        co_return ConnectResult(tl::unexpect, CoreError::internal("the connection attempt ended without a result"));
      co_return std::move(**finished);
    }
  }

  // False for Close.
  bool take_while_connecting(SessionCommand& command) {
    if (auto* input = std::get_if<SessionCommand::Input>(&command.value)) {
      if (queued_bytes_ + input->bytes.size() <= kQueuedInputLimit) {
        queued_bytes_ += input->bytes.size();
        queued_.push_back(std::move(input->bytes));
      }
      return true;
    }
    if (auto* resize = std::get_if<SessionCommand::Resize>(&command.value)) {
      store_size(*resize);
      return true;
    }
    return !std::holds_alternative<SessionCommand::Close>(command.value);
  }

  // The terminal and the shell; the library's text when a request could not
  // be made.
  asio::awaitable<std::optional<std::string>> open_terminal(Channel& channel, std::uint32_t cols, std::uint32_t rows) {
    // A refused terminal is not fatal: the shell then runs without one,
    // which the user sees at once.
    auto terminal = co_await channel.request_terminal(kTerminalType, cols, rows);
    if (!terminal) co_return terminal.error().detail();
    auto shell = co_await channel.request_shell();
    if (!shell) co_return shell.error().detail();
    co_return std::nullopt;
  }

  // The start directory, then what was typed while connecting.
  asio::awaitable<void> send_opening_input(Channel& channel) {
    const auto& directory = session_.handle->spec.start_directory;
    // Checked again here, whatever let the folder in: a control character
    // would be acted on by the remote terminal despite the quoting, and
    // could end the line and run what follows it.
    if (directory && has_control_char(*directory)) {
      kSessionTaskLog.warn("start folder not typed: it holds a control character", {{"session", session_.id.to_string()}});
    } else if (directory && !directory->empty()) {
      const std::string line = "cd -- " + shell_quote(*directory) + " && clear\r";
      co_await channel.write_all(line);
    }
    auto queued = std::exchange(queued_, {});
    queued_bytes_ = 0;
    for (const auto& bytes : queued) co_await channel.write_all(bytes.view());
  }

  // Output and commands, neither first, until the connection ends. A
  // queued command moves the channel's activity count on, so one wait on
  // that count covers both; the count is read before either is looked at,
  // so what comes after the look ends the wait.
  asio::awaitable<TaskOutcome> run_connected(Live& live) {
    Channel& channel = live.session.channel;
    commands_.set_waker(channel.waker());
    struct StopWaking {
      SessionCommandReceiver& commands;
      ~StopWaking() { commands.set_waker({}); }
    } stop_waking{commands_};
    for (;;) {
      const std::uint64_t seen = channel.activity();
      const bool commands_first = coin();
      if (commands_first) {
        if (auto command = commands_.try_recv()) {
          auto outcome = co_await apply(live, std::move(*command));
          if (outcome) co_return std::move(*outcome);
          continue;
        }
      }
      if (!live.paused) {
        auto poll = co_await channel.poll_message();
        if (poll.message) {
          auto outcome = on_message(live, std::move(*poll.message));
          if (outcome) co_return std::move(*outcome);
          continue;
        }
        if (poll.gone) co_return channel_gone(live);
      }
      if (!commands_first) {
        if (auto command = commands_.try_recv()) {
          auto outcome = co_await apply(live, std::move(*command));
          if (outcome) co_return std::move(*outcome);
          continue;
        }
      }
      if (commands_.ended()) {
        co_await close_channel(channel, true);
        co_return CloseNow{};
      }
      if (live.paused) {
        co_await commands_.ready();
        continue;
      }
      co_await channel.wait_activity(seen);
    }
  }

  std::optional<TaskOutcome> on_message(Live& live, ChannelMessage message) {
    switch (message.kind) {
      case ChannelMessage::Kind::data:
      case ChannelMessage::Kind::extended_data:
        session_push_output(session_, OutputChunk(std::move(message.bytes)));
        return std::nullopt;
      case ChannelMessage::Kind::exit_status:
        live.exit_status = message.exit_status;
        return std::nullopt;
      case ChannelMessage::Kind::exit_signal:
        return Ended{"Session ended (signal " + signal_text(message.signal) + ")", std::nullopt};
      case ChannelMessage::Kind::close:
        return channel_gone(live);
      case ChannelMessage::Kind::eof:
        return std::nullopt;
    }
    return std::nullopt;
  }

  TaskOutcome channel_gone(const Live& live) {
    if (live.exit_status)
      return Ended{"Session ended (exit status " + std::to_string(*live.exit_status) + ")", live.exit_status};
    const auto& connection = live.session.lease.connection();
    if (!connection || connection->handle().is_closed()) return Lost{std::string(kConnectionGone)};
    return Ended{"Session ended", std::nullopt};
  }

  asio::awaitable<std::optional<TaskOutcome>> apply(Live& live, SessionCommand command) {
    Channel& channel = live.session.channel;
    if (auto* input = std::get_if<SessionCommand::Input>(&command.value)) {
      auto written = co_await channel.write_all(input->bytes.view());
      if (!written) co_return Lost{std::string(kWriteFailed)};
      co_return std::nullopt;
    }
    if (auto* resize = std::get_if<SessionCommand::Resize>(&command.value)) {
      store_size(*resize);
      if (resize->cols != live.sent_cols || resize->rows != live.sent_rows) {
        live.sent_cols = resize->cols;
        live.sent_rows = resize->rows;
        co_await channel.change_pty_size(static_cast<int>(resize->cols), static_cast<int>(resize->rows));
      }
      co_return std::nullopt;
    }
    if (auto* paused = std::get_if<SessionCommand::SetPaused>(&command.value)) {
      live.paused = paused->paused;
      co_return std::nullopt;
    }
    if (std::holds_alternative<SessionCommand::Reconnect>(command.value)) {
      co_await close_channel(channel, false);
      co_return ReconnectNow{};
    }
    co_await close_channel(channel, true);
    co_return CloseNow{};
  }

  asio::awaitable<void> close_channel(Channel& channel, bool eof_first) {
    if (eof_first) co_await channel.send_eof();
    co_await channel.close();
  }

  // A lost connection: the back-off before the next attempt.
  asio::awaitable<Next> lose(std::string reason) {
    const auto delay = reconnect_delay(attempt_);
    ++attempt_;
    kSessionTaskLog.info("session connection lost", {{"session", session_.id.to_string()}, {"attempt", attempt_}});
    notice(connection_lost_notice(reason, delay));
    const auto delay_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(delay).count());
    set_state(SessionState::reconnecting(attempt_, delay_ms, std::move(reason)));
    Clock& clock = *session_.clock;
    const auto deadline = clock.now() + delay;
    for (;;) {
      if (auto command = commands_.try_recv()) {
        if (std::holds_alternative<SessionCommand::Close>(command->value)) co_return Next::close;
        // A manual reconnection keeps the count, so a transient failure
        // then carries on with the back-off.
        if (std::holds_alternative<SessionCommand::Reconnect>(command->value)) co_return Next::attempt;
        if (auto* resize = std::get_if<SessionCommand::Resize>(&command->value)) store_size(*resize);
        continue;
      }
      if (commands_.ended()) co_return Next::close;
      auto slept = co_await detail::race(clock.sleep_until(deadline), commands_.ready());
      if (slept) co_return Next::attempt;
    }
  }

  // After failed or closed, until the user reconnects or closes.
  asio::awaitable<Next> wait_while_down() {
    for (;;) {
      auto command = co_await commands_.recv();
      if (!command || std::holds_alternative<SessionCommand::Close>(command->value)) co_return Next::close;
      if (std::holds_alternative<SessionCommand::Reconnect>(command->value)) {
        attempt_ = 0;
        co_return Next::attempt;
      }
      if (auto* resize = std::get_if<SessionCommand::Resize>(&command->value)) store_size(*resize);
    }
  }

  // The session leaves: its connected period is reported, it goes from the
  // registry and the views learn it is gone.
  void finish() {
    session_flush_pending(session_, session_.handle->info.copy());
    registry_->remove(session_.id);
    if (session_.log_hook) session_.log_hook->session_removed(session_.id);
    kSessionTaskLog.debug("session removed", {{"session", session_.id.to_string()}});
    session_.events.publish(Event(EventKind::SessionRemoved, EventId{session_.id}));
  }

  SessionContext session_;
  SessionConnector connector_;
  std::shared_ptr<SessionRegistry> registry_;
  SessionCommandReceiver commands_;
  std::minstd_rand random_;

  // Automatic reconnection attempts since the session was last connected.
  std::uint32_t attempt_ = 0;
  std::deque<SharedBytes> queued_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace

asio::awaitable<void> terminal_session_task(SessionTaskStart start) {
  SessionTask task(std::move(start));
  co_await task.run();
}

}  // namespace qor
