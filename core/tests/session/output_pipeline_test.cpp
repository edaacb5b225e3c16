// The output pipeline of one session, driven directly as a session's task
// drives it: chunks and notices reach the log hook, the replay buffer and
// attached views; state changes reach the event bus and, as connected
// periods, the observer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/output_pipeline.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

struct RecordingLogHook final : SessionLogHook {
  void write(const Uuid& session_id, const OutputChunk& chunk) override {
    std::lock_guard lock(mutex);
    ids.push_back(session_id);
    chunks.push_back(chunk);
  }
  void session_removed(const Uuid& session_id) override {
    std::lock_guard lock(mutex);
    removed.push_back(session_id);
  }
  std::mutex mutex;
  std::vector<Uuid> ids;
  std::vector<OutputChunk> chunks;
  std::vector<Uuid> removed;
};

struct ObservedEvent {
  SessionInfo info;
  SessionEvent event;
};

class OutputPipeline : public ::testing::Test {
 protected:
  OutputPipeline() {
    auto [sender, receiver] = make_session_command_queue();
    commands_ = std::make_unique<SessionCommandReceiver>(std::move(receiver));
    const Uuid id = Uuid::v4();
    SessionInfo info;
    info.id = id;
    info.title = "web";
    info.target = SessionTarget::quick("u", "web", 22);
    ConnectSpec spec;
    spec.label = "web";
    auto handle = std::make_shared<SessionHandle>(id, spec, std::move(sender), info);
    session_ = SessionContext{id,
                              std::move(handle),
                              events_,
                              [this](const SessionInfo& seen, const SessionEvent& event) {
                                std::lock_guard lock(observed_mutex_);
                                observed_.push_back({seen, event});
                              },
                              hook_,
                              clock_};
    bus_ = std::make_unique<EventBus::Receiver>(events_.subscribe());
  }

  // Every event published since the last call.
  std::vector<Event> published() {
    std::vector<Event> events;
    while (auto event = bus_->try_recv()) events.push_back(std::move(*event));
    return events;
  }

  std::vector<ObservedEvent> observed() {
    std::lock_guard lock(observed_mutex_);
    return std::exchange(observed_, {});
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingLogHook> hook_ = std::make_shared<RecordingLogHook>();
  EventBus events_;
  std::unique_ptr<EventBus::Receiver> bus_;
  std::unique_ptr<SessionCommandReceiver> commands_;
  std::mutex observed_mutex_;
  std::vector<ObservedEvent> observed_;
  SessionContext session_;
};

TEST_F(OutputPipeline, ChunkIsSharedByLogReplayAndViews) {
  auto view = session_.handle->output.subscribe();
  const OutputChunk chunk(std::string("total 0\r\n"));
  session_push_output(session_, chunk);

  ASSERT_EQ(hook_->chunks.size(), 1u);
  EXPECT_EQ(hook_->ids[0], session_.id);
  EXPECT_TRUE(hook_->chunks[0].shares_buffer_with(chunk));
  session_.handle->replay.with([&](const OutputBuffer& buffer) {
    ASSERT_EQ(buffer.chunk_count(), 1u);
    EXPECT_TRUE(buffer.chunks().front().shares_buffer_with(chunk));
  });
  auto received = view.try_recv();
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->shares_buffer_with(chunk));
  // Output changes no state and publishes nothing.
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(observed().empty());
}

TEST_F(OutputPipeline, OutputWithoutViewsOrHookIsKept) {
  session_.log_hook = nullptr;
  session_push_output(session_, OutputChunk(std::string("a")));
  session_push_output(session_, OutputChunk(std::string("b")));
  EXPECT_EQ(session_.handle->replay.with([](const OutputBuffer& b) { return b.replay(); }), "ab");
}

TEST_F(OutputPipeline, ChunkOverTheLimitIsLoggedAndSentButNotKept) {
  auto view = session_.handle->output.subscribe();
  session_push_output(session_, OutputChunk(std::string("before")));
  session_push_output(session_, OutputChunk(std::string(OutputBuffer::kMaxBytes + 1, 'x')));
  EXPECT_EQ(hook_->chunks.size(), 2u);
  EXPECT_EQ(session_.handle->replay.with([](const OutputBuffer& b) { return b.total(); }), 0u);
  ASSERT_TRUE(view.try_recv());
  auto big = view.try_recv();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), OutputBuffer::kMaxBytes + 1);
}

TEST_F(OutputPipeline, PushFollowsBracketedPaste) {
  session_push_output(session_, OutputChunk(std::string("\x1b[?20")));
  EXPECT_FALSE(session_.handle->paste.with([](const BracketedPasteTracker& t) { return t.enabled(); }));
  session_push_output(session_, OutputChunk(std::string("04h")));
  EXPECT_TRUE(session_.handle->paste.with([](const BracketedPasteTracker& t) { return t.enabled(); }));
}

TEST(NoticeLine, Framing) {
  EXPECT_EQ(notice_line("Reconnected."), "\r\n\x1b[1;33m*** Reconnected.\x1b[0m\r\n");
  EXPECT_EQ(notice_line("Connection lost (write failed). Reconnecting in 1s\u2026"),
            "\r\n\x1b[1;33m*** Connection lost (write failed). Reconnecting in 1s\xe2\x80\xa6\x1b[0m\r\n");
  EXPECT_EQ(notice_line(""), "\r\n\x1b[1;33m*** \x1b[0m\r\n");
}

// A notice is output like any other: an attached view shows it, a view
// attached later replays it and the session log gets it.
TEST_F(OutputPipeline, NoticeReachesViewsReplayAndLog) {
  auto view = session_.handle->output.subscribe();
  session_push_output(session_, OutputChunk(std::string("$ ")));
  session_write_notice(session_, "Session ended (exit status 0)");
  const std::string notice = notice_line("Session ended (exit status 0)");

  ASSERT_TRUE(view.try_recv());
  auto shown = view.try_recv();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->view(), notice);
  EXPECT_EQ(session_.handle->replay.with([](const OutputBuffer& b) { return b.replay(); }), "$ " + notice);
  ASSERT_EQ(hook_->chunks.size(), 2u);
  EXPECT_EQ(hook_->chunks[1].view(), notice);
}

std::string state_of(const Event& event) {
  const auto* changed = event.data<SessionChanged>();
  return changed ? json::to_json(changed->session.state) : "not sessionChanged";
}

TEST_F(OutputPipeline, StateIsStoredAndPublished) {
  session_set_state(session_, SessionState::reconnecting(2, 2000, "write failed"));
  const auto stored = session_.handle->info.copy();
  EXPECT_EQ(stored.state, SessionState::reconnecting(2, 2000, "write failed"));
  const auto events = published();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind(), EventKind::SessionChanged);
  ASSERT_NE(events[0].data<SessionChanged>(), nullptr);
  EXPECT_EQ(events[0].data<SessionChanged>()->session, stored);
}

// One connected period runs from the first "connected" to the next closed
// or failed, through any reconnections in between.
TEST_F(OutputPipeline, ConnectedPeriodSpansReconnections) {
  session_set_state(session_, SessionState::connecting());
  session_set_state(session_, SessionState::connected());
  clock_->advance(5s);
  session_set_state(session_, SessionState::reconnecting(1, 1000, "the server stopped responding"));
  clock_->advance(2s);
  session_set_state(session_, SessionState::connecting());
  session_set_state(session_, SessionState::connected());
  clock_->advance(3s);
  session_set_state(session_, SessionState::failed("host key rejected: changed"));

  const auto seen = observed();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, SessionEvent{SessionEvent::Connected{}});
  EXPECT_EQ(seen[0].info.state, SessionState::connected());
  EXPECT_EQ(seen[1].event, SessionEvent{SessionEvent::Ended{10s}});
  EXPECT_EQ(seen[1].info.state, SessionState::failed("host key rejected: changed"));

  // Every change was published, in order.
  std::vector<std::string> states;
  for (const auto& event : published()) states.push_back(state_of(event));
  EXPECT_EQ(states, (std::vector<std::string>{
                        R"({"state":"connecting"})",
                        R"({"state":"connected"})",
                        R"({"state":"reconnecting","attempt":1,"retryInMs":1000,"reason":"the server stopped responding"})",
                        R"({"state":"connecting"})",
                        R"({"state":"connected"})",
                        R"({"state":"failed","error":"host key rejected: changed"})",
                    }));

  // A reconnection after the end starts a new period.
  session_set_state(session_, SessionState::connected());
  clock_->advance(1500ms);
  session_set_state(session_, SessionState::closed("Session ended", std::nullopt));
  const auto again = observed();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].event, SessionEvent{SessionEvent::Connected{}});
  EXPECT_EQ(again[1].event, SessionEvent{SessionEvent::Ended{1500ms}});
}

TEST_F(OutputPipeline, ClosedWithoutConnectingReportsNothing) {
  session_set_state(session_, SessionState::closed("Session ended", std::nullopt));
  session_set_state(session_, SessionState::failed("connection error: refused"));
  EXPECT_TRUE(observed().empty());
  EXPECT_EQ(published().size(), 2u);
}

// The task's final clean-up flushes a running period; a second flush finds
// none.
TEST_F(OutputPipeline, FlushEndsTheRunningPeriodOnce) {
  session_set_state(session_, SessionState::connected());
  clock_->advance(90s);
  (void)observed();
  const auto info = session_.handle->info.copy();
  session_flush_pending(session_, info);
  session_flush_pending(session_, info);
  const auto seen = observed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, SessionEvent{SessionEvent::Ended{90s}});
  EXPECT_EQ(seen[0].info, info);
  // A flush publishes nothing by itself.
  EXPECT_EQ(published().size(), 1u);
}

TEST_F(OutputPipeline, WorksWithoutObserver) {
  session_.observer = nullptr;
  session_set_state(session_, SessionState::connected());
  session_set_state(session_, SessionState::closed("Session ended", 0));
  EXPECT_EQ(published().size(), 2u);
  EXPECT_FALSE(session_.handle->connected_since.copy().has_value());
}

}  // namespace
}  // namespace qor
