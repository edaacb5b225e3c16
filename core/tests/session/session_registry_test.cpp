// The session registry with real session tasks: each test session runs a
// small task on the runtime that applies the commands of its queue the way
// a terminal task does (input is echoed as output, Close ends the task with
// its clean-up), so opening, sending, closing, attaching and listing are
// exercised end to end without a network.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/events/event_id.hpp"
#include "qor/events/events.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/output_pipeline.hpp"
#include "qor/session/session_manager.hpp"
#include "support/process.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

// What the test tasks did, per session.
struct TaskLog {
  std::mutex mutex;
  std::vector<std::pair<Uuid, SessionCommand>> commands;
  std::vector<SessionContext> contexts;

  std::vector<SessionCommand> commands_of(const Uuid& id) {
    std::lock_guard lock(mutex);
    std::vector<SessionCommand> out;
    for (const auto& [session, command] : commands)
      if (session == id) out.push_back(command);
    return out;
  }
};

// The task of a test session: connected at once; echoes input; on Close
// waits for `finish` (when given) and then cleans up as a terminal task does.
asio::awaitable<void> echo_task(SessionTaskStart start, std::shared_ptr<TaskLog> log,
                                std::shared_ptr<Notify> finish) {
  const SessionContext& session = start.context;
  session_set_state(session, SessionState::connected());
  for (;;) {
    auto command = co_await start.commands.recv();
    if (!command) break;
    {
      std::lock_guard lock(log->mutex);
      log->commands.emplace_back(session.id, *command);
    }
    if (const auto* input = std::get_if<SessionCommand::Input>(&command->value)) {
      session_push_output(session, input->bytes);
    } else if (std::holds_alternative<SessionCommand::Close>(command->value)) {
      break;
    }
  }
  if (finish) co_await finish->notified();
  session_flush_pending(session, session.handle->info.copy());
  start.registry->remove(session.id);
  if (session.log_hook) session.log_hook->session_removed(session.id);
  session.events.publish(Event(EventKind::SessionRemoved, EventId{session.id}));
}

struct RemovalHook final : SessionLogHook {
  void write(const Uuid&, const OutputChunk&) override { ++writes; }
  void session_removed(const Uuid& id) override {
    std::lock_guard lock(mutex);
    removed.push_back(id);
  }
  std::atomic<int> writes{0};
  std::mutex mutex;
  std::vector<Uuid> removed;
};

class SessionRegistryTest : public ::testing::Test {
 protected:
  SessionRegistryTest() {
    runtime_.start();
    manager_ = std::make_unique<SessionManager>(
        events_, [](const SessionInfo&, const SessionEvent&) {}, clock_, [this](SessionTaskStart start) {
          {
            std::lock_guard lock(log_->mutex);
            log_->contexts.push_back(start.context);
          }
          if (drop_tasks_) return;  // the task stops before it starts: no clean-up
          runtime_.spawn(echo_task(std::move(start), log_, finish_));
        });
  }

  ~SessionRegistryTest() override {
    manager_->close_all();
    if (finish_) finish_->notify_waiters();
    wait_until([&] { return manager_->registry()->size() == 0 || drop_tasks_; });
    runtime_.join();
  }

  static bool wait_until(const std::function<bool()>& condition) { return test::wait_until(condition, 10s); }

  SessionInfo open(std::string title, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    ConnectSpec spec;
    spec.label = std::move(title);
    spec.username = "admin";
    return manager_->open(spec, SessionTarget::quick("admin", spec.label, 22), std::nullopt, std::nullopt,
                          SessionAccount{"admin", std::nullopt, std::nullopt, false}, cols, rows, connector());
  }

  static SessionConnector connector() {
    return [](const Uuid&) -> tl::expected<SessionConnectContext, CoreError> {
      return tl::unexpected(CoreError::locked());
    };
  }

  bool connected(const Uuid& id) {
    return wait_until([&] {
      auto info = manager_->info_of(id);
      return info && info->state.is_connected();
    });
  }

  // Waits for sessionRemoved of this id on `bus`.
  bool removed(EventBus::Receiver& bus, const Uuid& id) {
    return wait_until([&] {
      while (auto event = bus.try_recv()) {
        const auto* data = event->data<EventId>();
        if (event->kind() == EventKind::SessionRemoved && data && data->id == id) return true;
      }
      return false;
    });
  }

  Runtime runtime_{2};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  EventBus events_;
  std::shared_ptr<TaskLog> log_ = std::make_shared<TaskLog>();
  std::shared_ptr<Notify> finish_;
  bool drop_tasks_ = false;
  std::unique_ptr<SessionManager> manager_;
};

TEST_F(SessionRegistryTest, OpenRegistersPublishesAndStartsTheTask) {
  auto bus = events_.subscribe();
  const Uuid host = Uuid::v4();
  const Uuid profile = Uuid::v4();
  const Uuid account = Uuid::v4();
  ConnectSpec spec;
  spec.label = "web-1";
  spec.pool_key = "host:web-1";
  auto hook = std::make_shared<RemovalHook>();
  manager_->set_log_hook(hook);

  const SessionInfo info = manager_->open(spec, SessionTarget::host(host, account), host, profile,
                                          SessionAccount{"deploy", "deploy key", account, true}, 132, 43, connector());
  EXPECT_EQ(info.id.version(), 4);
  EXPECT_EQ(info.title, "web-1");
  EXPECT_EQ(info.target, SessionTarget::host(host, account));
  EXPECT_EQ(info.host_id, host);
  EXPECT_EQ(info.profile_id, profile);
  EXPECT_EQ(info.state, SessionState::connecting());
  EXPECT_EQ(info.cols, 132u);
  EXPECT_EQ(info.rows, 43u);
  EXPECT_EQ(info.cwd, std::nullopt);
  EXPECT_EQ(info.cwd_source, std::nullopt);
  EXPECT_TRUE(info.cwd_followable);
  EXPECT_EQ(info.account_id, account);
  EXPECT_EQ(info.account_label, "deploy key");
  EXPECT_EQ(info.username, "deploy");
  EXPECT_TRUE(info.admin);
  EXPECT_FALSE(info.logging);
  EXPECT_EQ(info.log_path, std::nullopt);

  // The first event is the new session as open returned it.
  std::optional<Event> first;
  ASSERT_TRUE(wait_until([&] {
    if (auto event = bus.try_recv()) first = *event;
    return first.has_value();
  }));
  EXPECT_EQ(first->kind(), EventKind::SessionChanged);
  ASSERT_NE(first->data<SessionChanged>(), nullptr);
  EXPECT_EQ(first->data<SessionChanged>()->session, info);

  // The task got the session's own handle, the hook and the clock.
  ASSERT_TRUE(connected(info.id));
  {
    std::lock_guard lock(log_->mutex);
    ASSERT_EQ(log_->contexts.size(), 1u);
    const auto& context = log_->contexts[0];
    EXPECT_EQ(context.id, info.id);
    EXPECT_EQ(context.handle, *manager_->get(info.id));
    EXPECT_EQ(context.handle->spec.pool_key, "host:web-1");
    EXPECT_EQ(context.log_hook, hook);
    EXPECT_EQ(context.clock, clock_);
  }

  ASSERT_TRUE(manager_->send(info.id, SessionCommand::close()));
  ASSERT_TRUE(removed(bus, info.id));
  EXPECT_EQ(hook->removed, std::vector<Uuid>{info.id});
}

TEST_F(SessionRegistryTest, SizesClampOnOpenAndResize) {
  const auto tiny = open("tiny", 0, 0);
  EXPECT_EQ(tiny.cols, 1u);
  EXPECT_EQ(tiny.rows, 1u);
  const auto wide = open("wide", 5000, 24);
  EXPECT_EQ(wide.cols, 5000u);  // opening has no upper bound
  EXPECT_EQ(manager_->info_of(wide.id)->cols, 5000u);

  struct Case {
    std::uint32_t cols, rows, sent_cols, sent_rows;
  };
  const std::vector<Case> cases{
      {5000, 0, 1000, 1}, {0, 5000, 1, 1000}, {1000, 1, 1000, 1}, {1001, 999, 1000, 999}, {80, 24, 80, 24}};
  std::vector<SessionCommand> expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(manager_->resize(wide.id, c.cols, c.rows));
    expected.push_back(SessionCommand::resize(c.sent_cols, c.sent_rows));
  }
  ASSERT_TRUE(wait_until([&] { return log_->commands_of(wide.id).size() == cases.size(); }));
  EXPECT_EQ(log_->commands_of(wide.id), expected);
}

TEST_F(SessionRegistryTest, CommandsReachTheTaskInOrder) {
  const auto session = open("ordered");
  std::vector<SessionCommand> sent;
  for (int i = 0; i < 200; ++i) {
    SessionCommand command = i % 3 == 0   ? SessionCommand::input(SharedBytes(std::to_string(i)))
                             : i % 3 == 1 ? SessionCommand::resize(i, i + 1)
                                          : SessionCommand::set_paused(i % 2 == 0);
    ASSERT_TRUE(manager_->send(session.id, command));
    sent.push_back(command);
  }
  ASSERT_TRUE(manager_->send(session.id, SessionCommand::reconnect()));
  sent.push_back(SessionCommand::reconnect());
  ASSERT_TRUE(wait_until([&] { return log_->commands_of(session.id).size() == sent.size(); }));
  EXPECT_EQ(log_->commands_of(session.id), sent);
}

TEST_F(SessionRegistryTest, UnknownSessionsAreNotFound) {
  const Uuid id = *Uuid::parse("c56a4180-65aa-42ec-a945-5fd21dec0538");
  const std::string text = "not found: session c56a4180-65aa-42ec-a945-5fd21dec0538";
  auto check = [&](const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(error.code(), ErrorCode::NotFound);
    EXPECT_EQ(error.message(), text);
  };
  check(manager_->get(id).error());
  check(manager_->send(id, SessionCommand::close()).error());
  check(manager_->resize(id, 80, 24).error());
  check(manager_->subscribe(id).error());
  check(manager_->info(id).error());
  check(manager_->info_of(id).error());
  check(manager_->duplicate_spec(id).error());
  check(manager_->log_target(id).error());
  check(manager_->set_logging(id, true, "/tmp/x").error());
  check(manager_->bracketed_paste(id).error());
  EXPECT_TRUE(manager_->list().empty());
  manager_->close_all();  // nothing to close, nothing fails
}

// A second Close while the task finishes is accepted (queued, never read);
// once the task has removed the session it is not found.
TEST_F(SessionRegistryTest, CloseTwice) {
  finish_ = std::make_shared<Notify>();
  auto bus = events_.subscribe();
  const auto session = open("closing");
  ASSERT_TRUE(manager_->send(session.id, SessionCommand::close()));
  ASSERT_TRUE(wait_until([&] { return log_->commands_of(session.id).size() == 1; }));
  EXPECT_TRUE(manager_->send(session.id, SessionCommand::close()));
  EXPECT_TRUE(manager_->get(session.id));
  finish_->notify_one();
  ASSERT_TRUE(removed(bus, session.id));
  EXPECT_EQ(manager_->send(session.id, SessionCommand::close()).error().message(),
            "not found: session " + session.id.to_string());
  EXPECT_EQ(log_->commands_of(session.id).size(), 1u);
}

// A task that stopped without its clean-up leaves the entry, but nothing
// takes commands any more.
TEST_F(SessionRegistryTest, StoppedTaskHasEnded) {
  drop_tasks_ = true;
  const auto session = open("orphan");
  const std::string text = "not found: session " + session.id.to_string() + " has ended";
  for (const auto& result : {manager_->send(session.id, SessionCommand::input(SharedBytes(std::string("ls\r")))),
                             manager_->resize(session.id, 80, 24), manager_->send(session.id, SessionCommand::close())}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(result.error().message(), text);
  }
  EXPECT_TRUE(manager_->get(session.id));
  EXPECT_TRUE(manager_->info_of(session.id));
  manager_->close_all();  // ignores the failure
  EXPECT_EQ(manager_->registry()->size(), 1u);
}

TEST_F(SessionRegistryTest, ListSortsStablyByTitleBytes) {
  drop_tasks_ = true;  // the titles are all that matters here
  EXPECT_TRUE(manager_->list().empty());
  const auto b = open("b");
  const auto a1 = open("a");
  const auto a2 = open("a");
  // The equal titles come in the map's own order.
  std::vector<Uuid> map_order;
  manager_->registry()->for_each([&](const SessionHandle& handle) {
    if (handle.id != b.id) map_order.push_back(handle.id);
  });
  const auto listed = manager_->list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, map_order[0]);
  EXPECT_EQ(listed[1].id, map_order[1]);
  EXPECT_EQ(listed[2].id, b.id);

  // Bytes, not letters: upper case before lower, and UTF-8 after ASCII.
  const auto upper = open("Z");
  const auto accented = open("\xc3\xa9tape");  // "étape"
  const auto tilde = open("~");
  std::vector<std::string> titles;
  for (const auto& info : manager_->list()) titles.push_back(info.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Z", "a", "a", "b", "~", "\xc3\xa9tape"}));
  (void)a1, (void)a2, (void)upper, (void)accented, (void)tilde;
}

TEST_F(SessionRegistryTest, CloseAllEndsEverySession) {
  auto bus = events_.subscribe();
  std::vector<Uuid> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(open("s" + std::to_string(i)).id);
  manager_->close_all();
  std::vector<Uuid> gone;
  ASSERT_TRUE(wait_until([&] {
    while (auto event = bus.try_recv())
      if (event->kind() == EventKind::SessionRemoved) gone.push_back(event->data<EventId>()->id);
    return gone.size() == ids.size();
  }));
  std::sort(ids.begin(), ids.end());
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, ids);
  EXPECT_EQ(manager_->registry()->size(), 0u);
}

TEST_F(SessionRegistryTest, InfoAndAccountOfASession) {
  const Uuid host = Uuid::v4();
  const Uuid account = Uuid::v4();
  ConnectSpec spec;
  spec.label = "db";
  spec.address = "10.1.1.1";
  spec.port = 2222;
  spec.username = "ops";
  spec.start_directory = "/srv";
  const auto session = manager_->open(spec, SessionTarget::host(host, account), host, std::nullopt,
                                      SessionAccount{"ops", std::nullopt, account, false}, 80, 24, connector());
  const auto source = manager_->info(session.id);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->spec.to_string(), spec.to_string());
  EXPECT_EQ(source->target, SessionTarget::host(host, account));
  EXPECT_EQ(source->host_id, host);
  EXPECT_EQ(source->profile_id, std::nullopt);
  EXPECT_EQ(*manager_->duplicate_spec(session.id), (SessionAccount{"ops", std::nullopt, account, false}));
  EXPECT_EQ(*manager_->log_target(session.id), host);

  const auto quick = open("root@q");
  EXPECT_EQ(*manager_->log_target(quick.id), std::nullopt);
}

TEST_F(SessionRegistryTest, SetLoggingStoresAndPublishes) {
  drop_tasks_ = true;
  const auto session = open("logged");
  auto bus = events_.subscribe();

  auto on = manager_->set_logging(session.id, true, "/logs/web/a.log");
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->logging);
  EXPECT_EQ(on->log_path, "/logs/web/a.log");
  // A path given with false is discarded, and the old one cleared.
  auto off = manager_->set_logging(session.id, false, "/logs/web/b.log");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->logging);
  EXPECT_EQ(off->log_path, std::nullopt);
  EXPECT_EQ(*manager_->info_of(session.id), *off);

  std::vector<SessionInfo> published;
  while (auto event = bus.try_recv()) published.push_back(event->data<SessionChanged>()->session);
  EXPECT_EQ(published, (std::vector<SessionInfo>{*on, *off}));
}

// A log that starts on the blocking pool while the session's task reports
// its connection: whatever order the two threads run in, the last event
// published holds what the session is now, or a listener keeps a stale state.
TEST_F(SessionRegistryTest, ChangesFromTwoThreadsArePublishedInTheOrderMade) {
  drop_tasks_ = true;
  const auto session = open("raced");
  for (int round = 0; round < 200; ++round) {
    auto bus = events_.subscribe();
    std::atomic<int> ready{0};
    auto change = [&](int side) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int i = 0; i < 20; ++i) {
        const bool on = (i + side) % 2 == 0;
        ASSERT_TRUE(manager_->set_logging(session.id, on, "/logs/" + std::to_string(side) + "-" + std::to_string(i)));
      }
    };
    std::thread a(change, 0);
    std::thread b(change, 1);
    a.join();
    b.join();
    std::optional<SessionInfo> last;
    while (auto event = bus.try_recv()) last = event->data<SessionChanged>()->session;
    ASSERT_TRUE(last);
    ASSERT_EQ(*last, *manager_->info_of(session.id)) << "round " << round;
  }
}

TEST_F(SessionRegistryTest, BracketedPasteFollowsTheOutput) {
  const auto session = open("vim");
  EXPECT_EQ(*manager_->bracketed_paste(session.id), false);
  ASSERT_TRUE(manager_->send(session.id, SessionCommand::input(SharedBytes(std::string("\x1b[?2004h")))));
  ASSERT_TRUE(wait_until([&] { return *manager_->bracketed_paste(session.id); }));
}

// --- Attaching -------------------------------------------------------------------------

std::string numbered(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "<%06d>", i);
  return text;
}

// Views attach while output streams in from another thread; each must see
// every chunk exactly once: the replay up to its attach, then the live ones.
TEST_F(SessionRegistryTest, AttachWhileStreamingLosesAndRepeatsNothing) {
  drop_tasks_ = true;
  const auto session = open("stream");
  const SessionContext context = log_->contexts.at(0);
  constexpr int kChunks = 3000;  // fewer than the broadcast keeps: no lag here
  std::string all;
  for (int i = 0; i < kChunks; ++i) all += numbered(i);

  std::atomic<int> attached{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kChunks; ++i) {
      session_push_output(context, OutputChunk(numbered(i)));
      // Hold still until two more views have attached, so that some views
      // surely attach in the middle of the stream.
      if (i == kChunks / 3) {
        const int before = attached.load();
        while (attached.load() < before + 2) std::this_thread::yield();
      }
    }
    done = true;
  });
  std::vector<SessionSubscription> views;
  while (!done.load()) {
    auto view = manager_->subscribe(session.id);
    ASSERT_TRUE(view);
    views.push_back(std::move(*view));
    ++attached;
    std::this_thread::sleep_for(100us);
  }
  producer.join();

  int in_the_middle = 0;
  for (auto& view : views) {
    std::string seen = view.replay;
    while (auto chunk = view.receiver.try_recv()) seen += chunk->view();
    EXPECT_EQ(seen.size(), all.size());
    EXPECT_TRUE(seen == all) << "a view lost or repeated output";
    if (!view.replay.empty() && view.replay.size() < all.size()) ++in_the_middle;
  }
  EXPECT_GE(in_the_middle, 1);
}

// A view that stops reading loses the oldest live chunks beyond 4,096 and is
// told how many; attaching again gives it the whole replay.
TEST_F(SessionRegistryTest, SlowViewLearnsItLagged) {
  drop_tasks_ = true;
  const auto session = open("flood");
  const SessionContext context = log_->contexts.at(0);
  auto view = manager_->subscribe(session.id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->replay, "");

  constexpr int kChunks = static_cast<int>(kOutputBroadcastCapacity) + 10;
  std::string all;
  for (int i = 0; i < kChunks; ++i) {
    all += numbered(i);
    session_push_output(context, OutputChunk(numbered(i)));
  }
  auto first = view->receiver.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), BroadcastError::lagged(10));
  auto next = view->receiver.try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->view(), numbered(10));

  auto fresh = manager_->subscribe(session.id);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->replay, all);
  EXPECT_EQ(fresh->receiver.try_recv().error(), BroadcastError::empty());
}

// Echoed input travels the whole way: request, queue, task, pipeline, view.
TEST_F(SessionRegistryTest, InputEchoReachesAnAttachedView) {
  const auto session = open("echo");
  ASSERT_TRUE(connected(session.id));
  auto view = manager_->subscribe(session.id);
  ASSERT_TRUE(view);
  ASSERT_TRUE(manager_->send(session.id, SessionCommand::input(SharedBytes(std::string("echo hi\r")))));
  std::optional<OutputChunk> chunk;
  ASSERT_TRUE(wait_until([&] {
    auto received = view->receiver.try_recv();
    if (received) chunk = *received;
    return received.has_value();
  }));
  EXPECT_EQ(chunk->view(), "echo hi\r");
  EXPECT_EQ(manager_->subscribe(session.id)->replay, "echo hi\r");
}

}  // namespace
}  // namespace qor
