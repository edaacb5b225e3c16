// Keyboard-interactive rounds against a real sshd whose PAM stack asks a
// chosen number of password questions, one per request; a PAM conversation
// that succeeds ends with one more request that has no question at all.
#include "login_fixture.hpp"
#include "qor/prompts/prompts.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {
namespace {

constexpr const char* kRoundsUser = "alice";
constexpr const char* kRoundsPassword = "round and round";

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class KbdRoundsTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    QOR_SKIP_WITHOUT_SANDBOX();
    auto started = SandboxHost::start({.password_login = false, .kbd_interactive = true});
    ASSERT_TRUE(started) << started.error();
    host_.emplace(std::move(*started));
    ASSERT_TRUE(host_->add_user(kRoundsUser, kRoundsPassword));
    env.trust(host_->endpoint());
  }

  // sshd's PAM stack asks `questions` hidden questions: the user's password
  // (pam_unix), then as many more as wanted from pam_stress, which asks
  // afresh each time and takes any answer, as a second factor would.
  void ask_questions(int questions) {
    std::string stack = "auth required pam_unix.so nodelay\n";
    for (int i = 1; i < questions; ++i) stack += "auth required pam_stress.so\n";
    stack += "account required pam_unix.so\nsession required pam_unix.so\n";
    ASSERT_TRUE(host_->write_file("/etc/pam.d/sshd", stack));
  }

  ConnectSpec spec(std::optional<Uuid> credential_id) {
    ConnectSpec made = spec_for(host_->endpoint(kRoundsUser), "web01");
    made.credential_id = credential_id;
    return made;
  }

  AgentSocketScope no_agent_{std::nullopt};
  std::optional<SandboxHost> host_;
};

// The stored password answers the first lone hidden question only; later
// questions go to the user. The tenth answered request is the last: the
// server's success in reply to it does not count, and an eleventh request
// is never shown.
TEST_F(KbdRoundsTest, StoredAnswersPromptsAndTheRoundLimit) {
  const std::string refused = "authentication failed: web01 rejected the password in credential \"pw\"";
  struct Case {
    const char* name;
    bool stored;            // a password credential, else none
    int questions;          // password questions of the PAM stack
    int prompts;            // questions put to the user
    bool dismiss_last;      // the user dismisses the last of them
    std::optional<std::string> error;
    bool server_accepted;   // sshd logged the login as accepted
  };
  const Case cases[] = {
      {"stored answer, then the empty closing request", true, 1, 0, false, std::nullopt, true},
      {"second hidden question goes to the user", true, 2, 1, false, std::nullopt, true},
      {"without a credential every question goes to the user", false, 2, 2, false, std::nullopt, true},
      {"a later question dismissed", true, 2, 1, true, "cancelled", false},
      {"nine requests answered", true, 8, 7, false, std::nullopt, true},
      {"the success after the tenth answers does not count", true, 9, 8, false, refused, true},
      {"the eleventh request is never shown", true, 11, 9, false, refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ask_questions(c.questions);
    const int accepted_before = count_of(host_->log(), "Accepted keyboard-interactive/pam for alice");
    auto future = connect(spec(c.stored ? std::optional<Uuid>(credential(password_secret(kRoundsPassword), "pw"))
                                        : std::nullopt));
    for (int asked = 1; asked <= c.prompts; ++asked) {
      auto prompt = next_prompt();
      ASSERT_TRUE(prompt) << "question " << asked << " did not come\n" << host_->log();
      const auto* question = std::get_if<KeyboardInteractivePrompt>(&prompt->kind.kind);
      ASSERT_TRUE(question);
      // The stored password took the first question, if there is one.
      const bool first = !c.stored && asked == 1;
      EXPECT_EQ(question->prompts,
                (std::vector<InteractivePrompt>{{first ? "Password: " : "STRESS Password: ", false}}));
      const bool dismiss = c.dismiss_last && asked == c.prompts;
      answer(*prompt, keyboard_answer(dismiss ? std::nullopt : std::optional(std::vector<std::string>{kRoundsPassword})));
    }
    auto result = wait(future);
    expect_outcome(result, c.error, c.name);
    EXPECT_EQ(prompts_published(), 0) << "a question beyond the expected ones";
    // sshd writes its line a moment after it answers.
    auto accepted = [&] { return count_of(host_->log(), "Accepted keyboard-interactive/pam for alice") - accepted_before; };
    if (c.server_accepted) {
      EXPECT_TRUE(wait_until([&] { return accepted() == 1; }, 60s)) << host_->log();
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(accepted(), 0) << host_->log();
    }
  }
}

// OpenSSH's PAM bridge puts one question in each request, so requests with
// several questions do not come from any server here; the rule that decides
// when the stored password answers is checked on its own.
TEST(StoredAnswerRule, OnlyALoneHiddenQuestionTakesTheStoredPassword) {
  struct Case {
    const char* name;
    std::vector<InteractivePrompt> questions;
    bool stored_unused;
    bool fits;
  };
  const Case cases[] = {
      {"one hidden question", {{"Password: ", false}}, true, true},
      {"stored password already given", {{"Verification code: ", false}}, false, false},
      {"one question shown while typed", {{"Username: ", true}}, true, false},
      {"two hidden questions in one request", {{"Password: ", false}, {"Token: ", false}}, true, false},
      {"no question", {}, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_answer_fits(c.questions, c.stored_unused), c.fits) << c.name;
}

}  // namespace
}  // namespace qor::test
