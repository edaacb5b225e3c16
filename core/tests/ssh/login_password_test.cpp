#include "login_fixture.hpp"
#include "qor/ssh/auth_probe.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {
namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "correct battery";

class PasswordLoginTest : public LoginTest {
 protected:
  void start_host(SshdOptions options) {
    auto started = SandboxHost::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    host_.emplace(std::move(*started));
    ASSERT_TRUE(host_->add_user(kUser, kPassword));
    env.trust(host_->endpoint());
  }
  ConnectSpec spec(std::optional<Uuid> credential_id = std::nullopt) {
    ConnectSpec made = spec_for(host_->endpoint(kUser), "web01");
    made.credential_id = credential_id;
    return made;
  }
  // The next question, which must be of kind P.
  template <typename P>
  std::optional<std::pair<PromptRequest, P>> expect_prompt() {
    auto prompt = next_prompt();
    EXPECT_TRUE(prompt) << "no question came";
    if (!prompt) return std::nullopt;
    EXPECT_TRUE(std::holds_alternative<P>(prompt->kind.kind)) << "another kind of question came";
    if (!std::holds_alternative<P>(prompt->kind.kind)) return std::nullopt;
    EXPECT_EQ(prompt->session_id, session_);
    EXPECT_EQ(prompt->origin, "window-3");
    return std::make_pair(*prompt, std::get<P>(prompt->kind.kind));
  }

  AgentSocketScope no_agent_{std::nullopt};
  std::optional<SandboxHost> host_;
};

TEST_F(PasswordLoginTest, StoredPasswords) {
  QOR_SKIP_WITHOUT_SANDBOX();
  start_host({.password_login = true, .kbd_interactive = true});
  auto right = connect_now(spec(credential(password_secret(kPassword))));
  EXPECT_TRUE(right) << error_text(right) << host_->log();

  // Refused by the password request and by keyboard-interactive, where the
  // stored password answers PAM's question: nobody is asked.
  auto wrong = connect_now(spec(credential(password_secret("wrong"), "alice pw")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "authentication failed: web01 rejected the password in credential \"alice pw\"");
}

TEST_F(PasswordLoginTest, TypedPasswords) {
  QOR_SKIP_WITHOUT_SANDBOX();
  start_host({.password_login = true});
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> typed;  // none: dismissed
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"right at the third", {"a", "b", kPassword}, std::nullopt},
      {"three wrong", {"a", "b", "c"}, "authentication failed: web01 did not accept any available authentication method"},
      {"second dismissed", {"a", std::nullopt}, "cancelled"},
  };
  for (const auto& c : cases) {
    auto future = connect(spec());
    for (const auto& typed : c.typed) {
      auto prompt = expect_prompt<PasswordPrompt>();
      ASSERT_TRUE(prompt) << c.name;
      EXPECT_EQ(prompt->second, (PasswordPrompt{kUser, "web01"}));
      answer(prompt->first, secret_answer(typed));
    }
    auto result = wait(future);
    expect_outcome(result, c.error, c.name);
    EXPECT_EQ(prompts_published(), 0) << c.name << ": no further question";
  }
}

TEST_F(PasswordLoginTest, KeyboardInteractive) {
  QOR_SKIP_WITHOUT_SANDBOX();
  start_host({.kbd_interactive = true});
  // The stored password answers PAM's one hidden question.
  auto stored = connect_now(spec(credential(password_secret(kPassword))));
  EXPECT_TRUE(stored) << error_text(stored) << host_->log();

  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> responses;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"answered", std::vector<std::string>{kPassword}, std::nullopt},
      {"two answers to one question", std::vector<std::string>{kPassword, kPassword}, "wrong number of answers"},
      {"dismissed", std::nullopt, "cancelled"},
  };
  for (const auto& c : cases) {
    auto future = connect(spec());
    auto prompt = expect_prompt<KeyboardInteractivePrompt>();
    ASSERT_TRUE(prompt) << c.name;
    EXPECT_EQ(prompt->second.username, kUser);
    EXPECT_EQ(prompt->second.host, "web01");
    ASSERT_EQ(prompt->second.prompts.size(), 1u);
    EXPECT_FALSE(prompt->second.prompts[0].echo);
    answer(prompt->first, keyboard_answer(c.responses));
    auto result = wait(future);
    expect_outcome(result, c.error, c.name);
  }
}

// A user without a password on a server that lets such users in: the
// "none" request is accepted, so the credential is read but never used; the
// probe reports "none" alone.
TEST_F(PasswordLoginTest, ServerThatAcceptsNone) {
  QOR_SKIP_WITHOUT_SANDBOX();
  start_host({.password_login = true, .extra_config = {"PermitEmptyPasswords yes"}});
  ASSERT_EQ(host_->run("passwd -d alice").exit_code, 0);
  auto methods = env.run(probe_auth_methods(env.runtime.executor(), env.clock, env.context, spec()));
  ASSERT_TRUE(methods) << methods.error().message() << host_->log();
  EXPECT_EQ(*methods, std::vector<std::string>{"none"});

  auto unused = connect_now(spec(credential(password_secret("never sent"))));
  EXPECT_TRUE(unused) << error_text(unused) << host_->log();
  auto missing = connect_now(spec(Uuid::v4()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
}

// After a refused key the fallback question may be dismissed: the login
// still fails as a refused credential, not as a cancelled one.
TEST_F(PasswordLoginTest, DismissedFallbackIsARefusal) {
  QOR_SKIP_WITHOUT_SANDBOX();
  start_host({.kbd_interactive = true});
  auto stranger = make_key();
  ASSERT_TRUE(stranger) << stranger.error();
  auto future = connect(spec(credential(key_secret(stranger->private_text), "old key")));
  auto prompt = expect_prompt<KeyboardInteractivePrompt>();
  ASSERT_TRUE(prompt);
  answer(prompt->first, keyboard_answer(std::nullopt));
  auto result = wait(future);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "authentication failed: web01 rejected credential \"old key\"");
}

// Two methods in a row: the key's partial success counts as a refusal, and
// the keyboard-interactive fallback completes the login when the server
// asks for it next; a password as the second method is never offered to a
// key credential.
TEST_F(PasswordLoginTest, MethodChains) {
  QOR_SKIP_WITHOUT_SANDBOX();
  start_host({.password_login = true,
              .kbd_interactive = true,
              .extra_config = {"Match User alice", "  AuthenticationMethods publickey,keyboard-interactive"}});
  ASSERT_TRUE(host_->authorize_key(kUser, user_key().public_text));
  const Uuid key = credential(key_secret(user_key().private_text), "alice key");
  auto future = connect(spec(key));
  auto prompt = expect_prompt<KeyboardInteractivePrompt>();
  ASSERT_TRUE(prompt) << host_->log();
  answer(prompt->first, keyboard_answer(std::vector<std::string>{kPassword}));
  auto chained = wait(future);
  EXPECT_TRUE(chained) << error_text(chained) << host_->log();

  ASSERT_TRUE(host_->write_file("/etc/ssh/sshd_config.d/chain.conf", "AuthenticationMethods publickey,password\n"));
  ASSERT_TRUE(host_->run("sed -i 's/publickey,keyboard-interactive/publickey,password/' /etc/ssh/sshd_config").exit_code == 0);
  ASSERT_TRUE(host_->reload_sshd());
  auto refused = connect_now(spec(key));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "authentication failed: web01 rejected credential \"alice key\"");
}

}  // namespace
}  // namespace qor::test
