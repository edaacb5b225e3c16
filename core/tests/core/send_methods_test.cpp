// Typing into terminals through the whole request path: one text into
// several sessions, and the stored password at a real sudo prompt, against
// a real store and a sandboxed sshd whose user needs a password for sudo.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/ssh/pool.hpp"
#include "qor/ssh/ssh_context.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "support/sshd_api_fixture.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "Sudo-pw 4 alice";

class SendMethods : public InventoryApiTest {
 protected:
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    InventoryApiTest::SetUp();
    test::SshdOptions options;
    options.password_login = true;
    auto sandbox = test::SandboxHost::start(options);
    ASSERT_TRUE(sandbox) << sandbox.error();
    sandbox_.emplace(std::move(*sandbox));
    ASSERT_TRUE(sandbox_->add_user("alice", std::string(kPassword)));
    ASSERT_TRUE(sandbox_->allow_sudo("alice", true));
    trust_host_keys(*store(), sandbox_->host(), sandbox_->port(), sandbox_->host_keys());
    if (HasFatalFailure()) return;
    credential_ = add_password_credential("alice password", kPassword);
    host_id_ = add_sandbox_host("box", "alice", credential_);
    events_.emplace(core().events());
  }

  void TearDown() override {
    end_sessions();
    sandbox_.reset();
    InventoryApiTest::TearDown();
  }

  std::string add_sandbox_host(std::string_view name, std::string_view user, const std::string& credential) {
    const std::string input =
        remote_host_input(name, std::nullopt, sandbox_->host(), sandbox_->port(), user, credential);
    const std::string id = text_of(ok(R"({"cmd":"createHost","input":)" + input + "}", "host"), "id");
    EXPECT_FALSE(id.empty());
    timeline();
    return id;
  }

  // Opens a session and waits until its shell shows a prompt.
  std::string open(const std::string& target) {
    const std::string id =
        text_of(ok(R"({"cmd":"openSession","target":)" + target + R"(,"cols":80,"rows":24})", "session"), "id");
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(wait_for_screen(id, "$ ")) << screen(id);
    return id;
  }
  std::string open_saved() {
    return open(R"({"kind":"host","hostId":)" + quoted(host_id_) + R"(,"accountId":null})");
  }

  std::string screen(const std::string& id) {
    auto subscription = core().sessions().subscribe(uuid(id));
    return subscription ? subscription->replay : std::string();
  }
  bool wait_for_screen(const std::string& id, std::string_view text) {
    return test::wait_until([&] { return screen(id).find(text) != std::string::npos; }, 20s);
  }

  static std::string send_text(const std::vector<std::string>& ids, std::string_view text, bool run) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + quoted(id);
    return R"({"cmd":"sendText","sessionIds":[)" + list + R"(],"text":)" + quoted(text) +
           R"(,"run":)" + (run ? "true" : "false") + "}";
  }
  static std::string send_password(const std::string& id) {
    return R"({"cmd":"sendAccountPassword","sessionId":)" + quoted(id) + "}";
  }

  // The sudoPrompt events seen so far, as JSON texts.
  std::vector<std::string> sudo_events() {
    for (std::string& text : events_->drain_json(EventKind::SudoPrompt)) sudo_seen_.push_back(std::move(text));
    return sudo_seen_;
  }
  static std::string sudo_event(const std::string& id, bool offered) {
    return R"({"event":"sudoPrompt","data":{"sessionId":)" + quoted(id) + R"(,"offered":)" +
           (offered ? "true" : "false") + "}}";
  }
  bool wait_for_sudo_event(const std::string& id, bool offered) {
    return test::wait_until(
        [&] {
          const auto seen = sudo_events();
          return !seen.empty() && seen.back() == sudo_event(id, offered);
        },
        20s);
  }

  std::optional<test::SandboxHost> sandbox_;
  std::string credential_;
  std::string host_id_;
  std::optional<EventLog> events_;
  std::vector<std::string> sudo_seen_;
};

TEST_F(SendMethods, TheStoredPasswordAnswersARealSudoPromptOnce) {
  const std::string id = open_saved();
  EXPECT_EQ(failure(send_password(id)),
            error_reply("invalidInput",
                        "the terminal is not waiting at a sudo password prompt for alice, so nothing was sent"));

  ok(send_text({id}, "sudo -k; sudo id -u", true), "sendReport");
  ASSERT_TRUE(wait_for_sudo_event(id, true)) << screen(id);

  EXPECT_EQ(json::to_json(ok(send_password(id), "unit")), "null");
  // Typed once: a second request before any output sends nothing.
  EXPECT_EQ(failure(send_password(id)),
            error_reply("invalidInput",
                        "the terminal is not waiting at a sudo password prompt for alice, so nothing was sent"));
  // sudo accepted it and ran the command as root.
  ASSERT_TRUE(wait_for_screen(id, "\r\n0\r\n")) << screen(id);
  EXPECT_EQ(screen(id).find(kPassword), std::string::npos);
  const auto seen = sudo_events();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), sudo_event(id, false));

  bool recorded = false;
  for (const ActivityEntry& entry : activity()) {
    if (entry.kind != ActivityKind::SudoPasswordSent) continue;
    recorded = true;
    EXPECT_EQ(entry.summary, "Sent the stored password to a sudo prompt on box as alice");
    EXPECT_EQ(entry.host_id, uuid(host_id_));
    EXPECT_EQ(entry.account, std::optional<std::string>("alice"));
  }
  EXPECT_TRUE(recorded);
}

TEST_F(SendMethods, NoOfferAndNoSendOutsideTheConditions) {
  // A quick connection is refused before its prompt is looked at.
  const std::string quick = open(R"({"kind":"quick","username":"alice","address":)" + quoted(sandbox_->host()) +
                                 R"(,"port":)" + std::to_string(sandbox_->port()) +
                                 R"(,"credentialId":)" + quoted(credential_) + "}");
  ASSERT_FALSE(quick.empty());
  EXPECT_EQ(failure(send_password(quick)),
            error_reply("invalidInput", "the sudo password assist works for saved hosts only"));

  // Turned off in the settings: the prompt is not offered, the request is
  // refused, and its end only withdraws.
  ok(R"({"cmd":"updateSettings","settings":{"sudoAssist":false}})", "settings");
  const std::string id = open_saved();
  ok(send_text({id}, "sudo -k; sudo true", true), "sendReport");
  ASSERT_TRUE(wait_for_screen(id, "[sudo] password for alice:")) << screen(id);
  EXPECT_EQ(failure(send_password(id)),
            error_reply("invalidInput", "the sudo password assist is turned off in Settings"));
  // Ctrl-C ends sudo at its prompt.
  ok(R"({"cmd":"sessionInput","id":)" + quoted(id) + R"(,"data":)" + quoted("\x03") + "}", "unit");
  ASSERT_TRUE(wait_for_sudo_event(id, false)) << screen(id);
  EXPECT_EQ(sudo_events(), std::vector<std::string>{sudo_event(id, false)});

  lock_vault();
  EXPECT_EQ(failure(send_password(id)), error_reply("locked", "the vault is locked"));
}

TEST_F(SendMethods, TextGoesToEverySessionAndSkipsWhatItCannotReach) {
  const std::string a = open_saved();
  const std::string b = open_saved();
  const std::string gone = Uuid::v4().to_string();

  json::Value report = ok(send_text({a, gone, b}, "echo sent-$((6*7))\n", true), "sendReport");
  EXPECT_EQ(json::to_json(report), R"({"sent":[)" + quoted(a) + "," + quoted(b) + R"(],"skipped":[{"sessionId":)" +
                                       quoted(gone) + R"(,"reason":)" + quoted("not found: session " + gone) + "}]}");
  EXPECT_TRUE(wait_for_screen(a, "sent-42"));
  EXPECT_TRUE(wait_for_screen(b, "sent-42"));

  // bash turns bracketed paste on at its prompt, so two lines are pasted
  // whole, and run only by the Enter that follows.
  json::Value pasted = ok(send_text({a}, "echo one-$((1+1))\necho two-$((1+2))", true), "sendReport");
  EXPECT_EQ(json::to_json(pasted), R"({"sent":[)" + quoted(a) + R"(],"skipped":[]})");
  EXPECT_TRUE(wait_for_screen(a, "two-3"));

  std::vector<ActivityEntry> sends;
  for (const ActivityEntry& entry : activity()) {
    if (entry.kind == ActivityKind::MultiHostSend) sends.push_back(entry);
  }
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].summary, "Sent text to 2 terminals: box, box (run)");
  EXPECT_FALSE(sends[0].host_id);

  lock_vault();
  EXPECT_EQ(failure(send_text({a}, "x", false)), error_reply("locked", "the vault is locked"));
}

}  // namespace
}  // namespace qor::engine_test
