#include "qor/session/output_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "qor/events/events.hpp"
#include "qor/log/log.hpp"

namespace qor {
namespace {

constexpr Logger kOutputPipelineLog{"qor::session"};

void notify_observer(const SessionContext& session, const SessionInfo& info, SessionEvent event) {
  if (session.observer) session.observer(info, event);
}

}  // namespace

std::optional<SessionInfo> change_session_info(SessionHandle& handle, const EventBus& events,
                                               const std::function<bool(SessionInfo&)>& change) {
  return handle.info.with([&](SessionInfo& info) -> std::optional<SessionInfo> {
    if (!change(info)) return std::nullopt;
    events.publish(Event(EventKind::SessionChanged, SessionChanged{info}));
    return info;
  });
}

void session_push_output(const SessionContext& session, OutputChunk chunk) {
  SessionHandle& handle = *session.handle;

  // Only the last report of a chunk counts; earlier ones are already stale.
  auto report = handle.cwd.with([&](SessionCwdState& state) -> std::optional<std::pair<OscReport, bool>> {
    auto reports = state.scanner.feed(chunk.view());
    if (reports.empty()) return std::nullopt;
    OscReport last = std::move(reports.back());
    const bool followable = state.identity.matches(last);
    return std::make_pair(std::move(last), followable);
  });
  if (report) {
    OscReport& found = report->first;
    const bool followable = report->second;
    change_session_info(handle, session.events, [&](SessionInfo& info) {
      if (info.cwd == found.cwd && info.cwd_source == found.source && info.cwd_followable == followable) {
        return false;
      }
      info.cwd = std::move(found.cwd);
      info.cwd_source = std::move(found.source);
      info.cwd_followable = followable;
      return true;
    });
  }

  handle.paste.with([&](BracketedPasteTracker& tracker) { tracker.feed(chunk.view()); });

  const auto sudo = handle.sudo.with(
      [&](SudoPromptWatcher& watcher) { return watcher.feed(chunk.view(), handle.spec.username); });

  // Kept and sent under one lock: a view attaching meanwhile (which copies
  // the replay and subscribes under this lock) sees this chunk exactly once.
  handle.replay.with([&](OutputBuffer& buffer) {
    buffer.append(chunk);
    handle.output.send(chunk);
  });

  // The log comes after the display: the hook only queues the chunk (the
  // copy shares its buffer), and the disk sees it later on the blocking pool.
  if (session.log_hook) session.log_hook->write(session.id, chunk);

  if (sudo != SudoPromptWatcher::Change::unchanged) {
    notify_observer(session, handle.info.copy(),
                    SessionEvent{SessionEvent::SudoPrompt{sudo == SudoPromptWatcher::Change::now_waiting}});
  }
}

std::string notice_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 20);
  line.append("\r\n\x1b[1;33m*** ");
  line.append(text);
  line.append("\x1b[0m\r\n");
  return line;
}

void session_write_notice(const SessionContext& session, std::string_view text) {
  session_push_output(session, OutputChunk(notice_line(text)));
}

void session_set_state(const SessionContext& session, SessionState state) {
  SessionHandle& handle = *session.handle;
  const bool down = state.is_down();
  const bool connected = state.is_connected();
  kOutputPipelineLog.debug("session state", {{"session", session.id.to_string()}, {"state", state.name()}});

  SessionInfo copy = *change_session_info(handle, session.events, [&](SessionInfo& info) {
    info.state = std::move(state);
    return true;
  });

  if (down) {
    session_flush_pending(session, copy);
  } else if (connected) {
    const auto now = session.clock->now();
    const bool started = handle.connected_since.with([&](std::optional<Clock::time_point>& since) {
      if (since) return false;
      since = now;
      return true;
    });
    if (started) notify_observer(session, copy, SessionEvent{SessionEvent::Connected{}});
  }
}

void session_flush_pending(const SessionContext& session, const SessionInfo& info) {
  const auto since = session.handle->connected_since.with(
      [](std::optional<Clock::time_point>& value) { return std::exchange(value, std::nullopt); });
  if (!since) return;
  const auto elapsed = std::max(session.clock->now() - *since, Clock::duration::zero());
  notify_observer(session, info,
                  SessionEvent{SessionEvent::Ended{std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)}});
}

}  // namespace qor
