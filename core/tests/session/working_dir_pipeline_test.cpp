// Working-directory reports travelling through a session's output: what is
// stored in its info, when sessionChanged is published, and that the output
// itself reaches views unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/events/events.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/output_pipeline.hpp"
#include "session/record_text.hpp"

namespace qor {
namespace {

using session_test::BEL;
using session_test::ESC;

std::string osc7_text(const std::string& host, const std::string& path) { return ESC + "]7;file://" + host + path + BEL; }

class WorkingDirPipeline : public ::testing::Test {
 protected:
  WorkingDirPipeline() {
    auto [sender, receiver] = make_session_command_queue();
    commands_ = std::make_unique<SessionCommandReceiver>(std::move(receiver));
    const Uuid id = Uuid::v4();
    SessionInfo info;
    info.id = id;
    info.title = "web1";
    info.target = SessionTarget::quick("alice", "web1", 22);
    info.cwd_followable = true;
    ConnectSpec spec;
    spec.label = "web1";
    spec.address = "web1";
    spec.username = "alice";
    session_ = SessionContext{id, std::make_shared<SessionHandle>(id, spec, std::move(sender), info), events_, {},
                              nullptr, std::make_shared<ManualClock>()};
    bus_ = std::make_unique<EventBus::Receiver>(events_.subscribe());
  }

  void push(const std::string& bytes) { session_push_output(session_, OutputChunk(bytes)); }

  // The sessions of the sessionChanged events published since the last call.
  std::vector<SessionInfo> changes() {
    std::vector<SessionInfo> out;
    while (auto event = bus_->try_recv()) {
      EXPECT_EQ(event->kind(), EventKind::SessionChanged);
      if (const auto* changed = event->data<SessionChanged>()) out.push_back(changed->session);
    }
    return out;
  }

  SessionInfo info() const { return session_.handle->info.copy(); }

  EventBus events_;
  std::unique_ptr<EventBus::Receiver> bus_;
  std::unique_ptr<SessionCommandReceiver> commands_;
  SessionContext session_;
};

TEST_F(WorkingDirPipeline, ReportIsStoredAndPublishedOnce) {
  auto view = session_.handle->output.subscribe();
  const std::string chunk = "$ cd x\r\n" + osc7_text("web1", "/home/al%20ice") + "$ ";
  push(chunk);
  const auto stored = info();
  EXPECT_EQ(stored.cwd, "/home/al ice");
  EXPECT_EQ(stored.cwd_source, "osc7");
  EXPECT_TRUE(stored.cwd_followable);
  const auto published = changes();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], stored);

  // The terminal still gets the bytes as the shell wrote them.
  auto received = view.try_recv();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->view(), chunk);

  // The same report again changes nothing and publishes nothing.
  push(osc7_text("WEB1", "/home/al%20ice"));
  EXPECT_TRUE(changes().empty());
}

TEST_F(WorkingDirPipeline, OnlyTheLastReportOfAChunkCounts) {
  push(osc7_text("db2", "/first") + osc7_text("web1", "/second"));
  EXPECT_EQ(info().cwd, "/second");
  EXPECT_TRUE(info().cwd_followable);
  EXPECT_EQ(changes().size(), 1u);
  // db2 was never compared, so web1 is the session's host now.
  push(osc7_text("db2", "/tmp"));
  EXPECT_EQ(info().cwd, "/tmp");
  EXPECT_FALSE(info().cwd_followable);
}

TEST_F(WorkingDirPipeline, AnotherHostIsStoredButNotFollowable) {
  push(osc7_text("web1", "/srv"));
  push(osc7_text("db2", "/srv"));
  auto stored = info();
  EXPECT_EQ(stored.cwd, "/srv");
  EXPECT_FALSE(stored.cwd_followable);
  // Same directory and source, only the followable flag changed: published.
  push(osc7_text("WEB1", "/srv"));
  EXPECT_TRUE(info().cwd_followable);
  const auto published = changes();
  ASSERT_EQ(published.size(), 3u);
  EXPECT_FALSE(published[1].cwd_followable);
  EXPECT_TRUE(published[2].cwd_followable);
}

TEST_F(WorkingDirPipeline, OtherUserDoesNotClaimTheHost) {
  push(ESC + "]3008;start=1;user=root;hostname=evil;cwd=/root" + BEL);
  EXPECT_EQ(info().cwd, "/root");
  EXPECT_EQ(info().cwd_source, "osc3008");
  EXPECT_FALSE(info().cwd_followable);
  push(ESC + "]3008;start=1;user=alice;hostname=web1;cwd=/srv/a\\x3bb" + BEL);
  EXPECT_EQ(info().cwd, "/srv/a;b");
  EXPECT_TRUE(info().cwd_followable);
  // Same directory by another kind of report: the source changed.
  push(osc7_text("web1", "/srv/a%3bb"));
  EXPECT_EQ(info().cwd_source, "osc7");
  EXPECT_EQ(changes().size(), 3u);
}

TEST_F(WorkingDirPipeline, SplitReportAndNoticesKeepState) {
  push("out" + ESC);
  push("]7;file://web1");
  EXPECT_FALSE(info().cwd);
  push("/tmp" + BEL);
  EXPECT_EQ(info().cwd, "/tmp");
  // A notice between reports neither clears the directory nor publishes it.
  changes();
  session_write_notice(session_, "Reconnecting");
  EXPECT_EQ(info().cwd, "/tmp");
  EXPECT_TRUE(changes().empty());
  // Unreported output and a report without cwd change nothing.
  push(ESC + "]3008;start=1;user=alice" + BEL + "plain");
  EXPECT_EQ(info().cwd, "/tmp");
  EXPECT_TRUE(changes().empty());
}

}  // namespace
}  // namespace qor
