// Logins write no secret to the log, with every level on and the SSH
// library's own messages routed into it: stored and typed passwords,
// keyboard-interactive answers, a typed key passphrase and the key itself.
#include <sstream>

#include "login_fixture.hpp"
#include "qor/log/log.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {
namespace {

constexpr const char* kLoggingUser = "alice";

class LoginLoggingTest : public LoginTest {};

TEST_F(LoginLoggingTest, NoPasswordPassphraseOrKeyReachesTheLog) {
  QOR_SKIP_WITHOUT_SANDBOX();
  const std::filesystem::path logs = dir_->path() / "logs";
  if (!install_logging(LogSetup{logs, "trace", nullptr})) GTEST_SKIP() << "the log was installed elsewhere";

  const std::string password = "pw-that-must-not-leak-1";
  const std::string wrong_stored = "stored-wrong-pw-must-not-leak-2";
  const std::string wrong_typed = "typed-wrong-pw-must-not-leak-3";
  const std::string passphrase = "passphrase-must-not-leak-4";
  auto key = make_key({.type = "rsa", .passphrase = passphrase});
  ASSERT_TRUE(key) << key.error();

  auto started = SandboxHost::start({.password_login = true, .kbd_interactive = true});
  ASSERT_TRUE(started) << started.error();
  SandboxHost host = std::move(*started);
  ASSERT_TRUE(host.add_user(kLoggingUser, password));
  ASSERT_TRUE(host.authorize_key(kLoggingUser, key->public_text));
  env.trust(host.endpoint());
  AgentSocketScope no_agent(std::nullopt);
  auto spec = [&](std::optional<Uuid> credential_id) {
    ConnectSpec made = spec_for(host.endpoint(kLoggingUser), "web01");
    made.credential_id = credential_id;
    return made;
  };

  // A stored password that logs in, and one refused by both the password
  // request and keyboard-interactive.
  EXPECT_TRUE(connect_now(spec(credential(password_secret(password)))));
  EXPECT_FALSE(connect_now(spec(credential(password_secret(wrong_stored)))));

  // Typed answers: keyboard-interactive first (wrong), then password prompts.
  {
    auto future = connect(spec(std::nullopt));
    auto kbd = next_prompt();
    ASSERT_TRUE(kbd && std::holds_alternative<KeyboardInteractivePrompt>(kbd->kind.kind));
    answer(*kbd, keyboard_answer(std::vector<std::string>{wrong_typed}));
    auto typed = next_prompt();
    ASSERT_TRUE(typed && std::holds_alternative<PasswordPrompt>(typed->kind.kind));
    answer(*typed, secret_answer(password));
    EXPECT_TRUE(wait(future));
  }
  // An encrypted key whose passphrase is typed.
  {
    auto future = connect(spec(credential(key_secret(key->private_text), "laptop")));
    auto asked = next_prompt();
    ASSERT_TRUE(asked && std::holds_alternative<KeyPassphrasePrompt>(asked->kind.kind));
    answer(*asked, secret_answer(passphrase));
    auto result = wait(future);
    EXPECT_TRUE(result) << error_text(result);
  }
  flush_logging();

  const std::string log = read_file(logs / "qorvane.log").value_or("");
  // The library did log the logins.
  EXPECT_NE(log.find("libssh: "), std::string::npos);
  EXPECT_NE(log.find("keyboard-interactive"), std::string::npos);
  for (const std::string& secret : {password, wrong_stored, wrong_typed, passphrase})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // No line of the private key's body.
  std::istringstream lines(key->private_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= 40 && line.find("-----") == std::string::npos) {
      EXPECT_EQ(log.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace qor::test
