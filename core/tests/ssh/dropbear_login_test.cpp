// Logins against Dropbear, the second, independent server: passwords stored
// and typed, and keys, for a user with a password inside a sandbox.
#include "login_fixture.hpp"
#include "qor/ssh/auth_probe.hpp"
#include "support/sandbox_dropbear.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {
namespace {

constexpr const char* kDropbearUser = "alice";
constexpr const char* kDropbearPassword = "drop bear 42";

class DropbearLoginTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    QOR_SKIP_WITHOUT_SANDBOX();
    auto started = SandboxHost::start();
    ASSERT_TRUE(started) << started.error();
    sandbox_.emplace(std::move(*started));
    ASSERT_TRUE(sandbox_->add_user(kDropbearUser, kDropbearPassword));
    ASSERT_TRUE(sandbox_->authorize_key(kDropbearUser, user_key().public_text));
    auto dropbear = start_dropbear_in(*sandbox_);
    ASSERT_TRUE(dropbear) << dropbear.error();
    endpoint_ = *dropbear;
    endpoint_.user = kDropbearUser;
    env.trust(endpoint_);
  }

  ConnectSpec spec(std::optional<Uuid> credential_id) {
    ConnectSpec made = spec_for(endpoint_, "dropbear");
    made.credential_id = credential_id;
    return made;
  }

  std::string log() const { return sandbox_ ? sandbox_->read_file("/var/log/qor-dropbear.log").value_or("") : ""; }

  // Whoever the connection logged in as, by the server's own account.
  std::string remote_user(const std::shared_ptr<PooledConnection>& connection) {
    auto output = env.run([](SshConnection handle) -> asio::awaitable<tl::expected<CommandOutput, CoreError>> {
      auto channel = co_await handle.open_session();
      if (!channel) co_return tl::make_unexpected(CoreError::connection(channel.error().text));
      co_return co_await run_command(*channel, "id -un");
    }(connection->handle()));
    return output ? output->out : "failed: " + output.error().message();
  }

  AgentSocketScope no_agent_{std::nullopt};
  std::optional<SandboxHost> sandbox_;
  Endpoint endpoint_;
};

// Dropbear offers passwords and keys but no keyboard-interactive, so a
// refused stored password ends the login at once.
TEST_F(DropbearLoginTest, StoredPasswordsAndKeys) {
  auto methods = env.run(probe_auth_methods(env.runtime.executor(), env.clock, env.context, spec(std::nullopt)));
  ASSERT_TRUE(methods) << methods.error().message() << log();
  EXPECT_EQ(*methods, (std::vector<std::string>{"publickey", "password"}));

  struct Case {
    const char* name;
    StoredSecret secret;
    std::optional<std::string> error;
  };
  Case cases[] = {
      {"right password", password_secret(kDropbearPassword), std::nullopt},
      {"wrong password", password_secret("drop bear 43"),
       "authentication failed: dropbear rejected the password in credential \"wrong password\""},
      {"key", key_secret(user_key().private_text), std::nullopt},
  };
  for (auto& c : cases) {
    auto result = connect_now(spec(credential(std::move(c.secret), c.name)));
    expect_outcome(result, c.error, c.name);
    if (result) {
      EXPECT_EQ(remote_user(*result), std::string(kDropbearUser) + "\n") << c.name;
    }
  }
}

TEST_F(DropbearLoginTest, TypedPasswords) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> typed;  // none: dismissed
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"right at the second", {"nope", kDropbearPassword}, std::nullopt},
      {"three wrong", {"a", "b", "c"},
       "authentication failed: dropbear did not accept any available authentication method"},
      {"first dismissed", {std::nullopt}, "cancelled"},
  };
  for (const auto& c : cases) {
    auto future = connect(spec(std::nullopt));
    for (const auto& typed : c.typed) {
      auto prompt = next_prompt();
      ASSERT_TRUE(prompt) << c.name << log();
      ASSERT_TRUE(std::holds_alternative<PasswordPrompt>(prompt->kind.kind)) << c.name;
      EXPECT_EQ(std::get<PasswordPrompt>(prompt->kind.kind), (PasswordPrompt{kDropbearUser, "dropbear"}));
      answer(*prompt, secret_answer(typed));
    }
    auto result = wait(future);
    expect_outcome(result, c.error, c.name);
    if (result) {
      EXPECT_EQ(remote_user(*result), std::string(kDropbearUser) + "\n") << c.name;
    }
    EXPECT_EQ(prompts_published(), 0) << c.name << ": no further question";
  }
}

}  // namespace
}  // namespace qor::test
