// Sudo prompts in a registered session's output: the observer hears each
// change of the waiting state, and the password is queued only while a
// prompt for the session's own login is waiting, and only once per prompt.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/events/event_bus.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/output_pipeline.hpp"
#include "qor/session/session_manager.hpp"

namespace qor {
namespace {

class SudoPipeline : public ::testing::Test {
 protected:
  SudoPipeline()
      : manager_(EventBus{},
                 [this](const SessionInfo& info, const SessionEvent& event) {
                   if (const auto* sudo = std::get_if<SessionEvent::SudoPrompt>(&event.value)) {
                     std::lock_guard lock(mutex_);
                     prompts_.push_back({info.id, sudo->waiting});
                   }
                 },
                 std::make_shared<ManualClock>(), [this](SessionTaskStart start) {
                   std::lock_guard lock(mutex_);
                   starts_.push_back(std::make_unique<SessionTaskStart>(std::move(start)));
                 }) {}

  // Opens a session logging in as `user`; its task is this test.
  SessionTaskStart& open(const std::string& user) {
    ConnectSpec spec;
    spec.label = "web1";
    spec.address = "web1";
    spec.username = user;
    manager_.open(spec, SessionTarget::quick(user, "web1", 22), std::nullopt, std::nullopt, SessionAccount{user},
                  80, 24, {});
    std::lock_guard lock(mutex_);
    return *starts_.back();
  }

  static void push(SessionTaskStart& start, const std::string& bytes) {
    session_push_output(start.context, OutputChunk(bytes));
  }

  // The inputs queued for the task so far.
  static std::vector<std::string> inputs(SessionTaskStart& start) {
    std::vector<std::string> out;
    while (auto command = start.commands.try_recv()) {
      if (const auto* input = std::get_if<SessionCommand::Input>(&command->value)) {
        out.emplace_back(input->bytes.view());
      }
    }
    return out;
  }

  std::vector<std::pair<Uuid, bool>> prompts() {
    std::lock_guard lock(mutex_);
    return std::exchange(prompts_, {});
  }

  std::mutex mutex_;
  std::vector<std::pair<Uuid, bool>> prompts_;
  std::vector<std::unique_ptr<SessionTaskStart>> starts_;
  SessionManager manager_;
};

TEST_F(SudoPipeline, PromptOfTheLoginUserIsAnsweredOnce) {
  SessionTaskStart& start = open("alice");
  const Uuid id = start.context.id;
  EXPECT_EQ(manager_.send_sudo_password(id, "pw").value(), false);

  push(start, "$ sudo ls\r\n");
  push(start, "\x1b[1m[sudo] password for alice: \x1b[0m");
  EXPECT_EQ(prompts(), (std::vector<std::pair<Uuid, bool>>{{id, true}}));

  EXPECT_EQ(manager_.send_sudo_password(id, "s3cret"), true);
  // A second request before any output types nothing.
  EXPECT_EQ(manager_.send_sudo_password(id, "s3cret"), false);
  EXPECT_EQ(inputs(start), std::vector<std::string>{"s3cret\r"});

  // sudo echoes the line break: no longer waiting.
  push(start, "\r\n");
  EXPECT_EQ(prompts(), (std::vector<std::pair<Uuid, bool>>{{id, false}}));
  push(start, "Sorry, try again.\r\n[sudo] password for alice: ");
  EXPECT_EQ(prompts(), (std::vector<std::pair<Uuid, bool>>{{id, true}}));
  EXPECT_EQ(manager_.send_sudo_password(id, "other"), true);
  EXPECT_EQ(inputs(start), std::vector<std::string>{"other\r"});
}

TEST_F(SudoPipeline, PromptForAnotherUserIsNeverAnswered) {
  SessionTaskStart& start = open("bob");
  push(start, "$ sudo -u alice ls\r\n[sudo] password for alice: ");
  // A remote program printing a prompt line for someone else gets nothing.
  push(start, "alice's password: ");
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(manager_.send_sudo_password(start.context.id, "pw"), false);
  EXPECT_TRUE(inputs(start).empty());

  SessionTaskStart& blank = open("  ");
  push(blank, "$ sudo ls\r\nPassword:");
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(manager_.send_sudo_password(blank.context.id, "pw"), false);
}

TEST_F(SudoPipeline, UnknownAndEndedSessions) {
  const Uuid unknown = Uuid::v4();
  auto missing = manager_.send_sudo_password(unknown, "pw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: session " + unknown.to_string());

  SessionTaskStart& start = open("alice");
  push(start, "[sudo] password for alice: ");
  const Uuid id = start.context.id;
  start.commands = make_session_command_queue().second;  // the task's receiver goes away
  auto ended = manager_.send_sudo_password(id, "pw");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "not found: session " + id.to_string() + " has ended");
}

}  // namespace
}  // namespace qor
