// setPasswordLogin through the whole request path against a sandboxed sshd
// whose users reach sudo with the password their key replaced. Off writes
// the drop-in, and a real password login then fails; back on removes it and
// the password works again. A Match block that keeps passwords, or
// keyboard-interactive, on for a user gets the change undone, so no host
// is recorded as off while it still takes passwords.

#include <gtest/gtest.h>

#include <string>

#include "key_flow_fixture.hpp"
#include "qor/keyops/sshd_config.hpp"

namespace qor::engine_test {
namespace {

constexpr const char* kDropin = "/etc/ssh/sshd_config.d/50-qorvane.conf";

class PasswordLoginFlow : public KeyFlowTest {
 protected:
  static void SetUpTestSuite() {
    start_sandbox({"Match User hana", "  PasswordAuthentication yes", "Match User ivan",
                   "  KbdInteractiveAuthentication yes"});
    if (!sandbox_) return;
    add_users({"jana", "hana", "ivan", "lena"});
    for (const char* user : {"jana", "hana", "ivan", "lena"}) ASSERT_TRUE(sandbox_->allow_sudo(user, true));
  }
  // A host of `user` that logs in with a key deployed over its password.
  std::string keyed_login(const std::string& user) {
    const auto [host, password] = login(user);
    const auto [key, blob] = generated(user + " key");
    const json::Value deployed = deploy(key, {host});
    EXPECT_EQ(text_of(deployed.find("results")->as_array()[0], "status"), "deployed") << json::to_json(deployed);
    return host;
  }
  // Whether `user` gets in with a password now, by the engine's own login.
  bool password_works(const std::string& user) {
    const std::string password = add_password_credential(user + " probe " + Uuid::v4().to_string(), kLoginPassword);
    const json::Value tested =
        ok(R"({"cmd":"testConnection","input":)" +
               remote_host_input("probe", std::nullopt, sandbox_->host(), sandbox_->port(), user, password) + "}",
           "testConnection");
    return tested.find("ok")->as_bool();
  }
  static bool dropin_exists() { return sandbox_->run(std::string("test -e ") + kDropin).ok(); }
};

TEST_F(PasswordLoginFlow, OffStopsPasswordLoginsAndOnBringsThemBack) {
  const std::string host = keyed_login("jana");
  ASSERT_TRUE(password_works("jana"));

  const ApiOutcome off = password_login(host, false);
  ASSERT_EQ(off.form, ApiOutcome::Form::Reply) << off.json;
  auto parsed = json::parse(off.json);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->find("value")->find("passwordLoginOffAt")->is_number()) << off.json;
  EXPECT_EQ(sandbox_->read_file(kDropin).value_or(""), dropin_text("KbdInteractiveAuthentication"));
  EXPECT_FALSE(password_works("jana"));

  const ApiOutcome on = password_login(host, true);
  ASSERT_EQ(on.form, ApiOutcome::Form::Reply) << on.json;
  parsed = json::parse(on.json);
  EXPECT_TRUE(parsed->find("value")->find("passwordLoginOffAt")->is_null()) << on.json;
  EXPECT_FALSE(dropin_exists());
  EXPECT_TRUE(password_works("jana"));

  const auto history = activity();
  std::vector<std::string> switches;
  for (const ActivityEntry& entry : history) {
    if (entry.kind == ActivityKind::PasswordLoginChanged) switches.push_back(entry.summary);
  }
  EXPECT_EQ(switches, (std::vector<std::string>{"Turned off password login on box-jana (key login proven for jana)",
                                                "Turned password login back on for box-jana"}));
}

// A Match block keeps a method that takes passwords on for the login: the
// drop-in goes again, sshd is reloaded, and the host is not marked off.
TEST_F(PasswordLoginFlow, AServerStillTakingPasswordsIsUndone) {
  struct Case {
    const char* user;
    const char* reason;
  } cases[] = {
      {"hana", "sshd still offers password login after the reload"},
      {"ivan", "sshd still offers keyboard-interactive login after the reload, which takes passwords too"},
  };
  for (const Case& c : cases) {
    const std::string host = keyed_login(c.user);
    const ApiOutcome off = password_login(host, false);
    EXPECT_EQ(off.json, error_reply("connection", std::string("connection error: ") + c.reason +
                                                      "; the change was undone and password login is back on"))
        << c.user;
    EXPECT_FALSE(dropin_exists()) << c.user;
    auto stored = get_host(*store(), uuid(host));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->password_login_off_at, std::nullopt) << c.user;
    if (std::string_view(c.user) == "hana") {
      EXPECT_TRUE(password_works(c.user));
    }
  }
}

// Someone broke the server's configuration after it was turned off: once
// the drop-in is gone sshd -t refuses, so the drop-in is written back and
// the files again match what the running server read.
TEST_F(PasswordLoginFlow, ARemovalThatSshdRefusesPutsTheDropinBack) {
  const std::string host = keyed_login("lena");
  ASSERT_EQ(password_login(host, false).form, ApiOutcome::Form::Reply);
  const std::string written = sandbox_->read_file(kDropin).value_or("");
  constexpr const char* kBroken = "/etc/ssh/sshd_config.d/40-broken.conf";
  ASSERT_TRUE(sandbox_->write_file(kBroken, "NotAnSshdKeyword yes\n", "0644"));
  const ApiOutcome on = password_login(host, true);
  EXPECT_EQ(sandbox_->read_file(kDropin).value_or("(gone)"), written);
  // The other tests' server again.
  ASSERT_TRUE(sandbox_->run(std::string("rm -f ") + kBroken + " " + kDropin).ok());
  ASSERT_TRUE(sandbox_->reload_sshd());
  EXPECT_EQ(on.form, ApiOutcome::Form::Error);
  EXPECT_NE(on.json.find("Removing the Qorvane sshd setting failed (exit status 6)"), std::string::npos) << on.json;
  EXPECT_NE(on.json.find("; the drop-in was put back, so password login stays off"), std::string::npos) << on.json;
  EXPECT_EQ(on.json.find("connection error: connection error"), std::string::npos) << on.json;
  auto stored = get_host(*store(), uuid(host));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->password_login_off_at.has_value());
}

TEST_F(PasswordLoginFlow, RefusesBeforeTouchingTheHost) {
  const auto [host, password] = login("jana");
  EXPECT_EQ(password_login(host, false).json,
            error_reply("invalidInput", "a key login has not been proven for box-jana as jana yet; install a key first"));
  const std::string bare = text_of(
      ok(R"({"cmd":"createHost","input":)" +
             remote_host_input("bare", std::nullopt, sandbox_->host(), sandbox_->port(), "jana", password) + "}",
         "host"),
      "id");
  ASSERT_TRUE(set_host_credential(*store(), uuid(bare), std::nullopt));
  for (bool enabled : {false, true}) {
    EXPECT_EQ(password_login(bare, enabled).json,
              error_reply("invalidInput", "bare as jana does not log in with a key; install a key first"));
  }
  EXPECT_FALSE(dropin_exists());
}

}  // namespace
}  // namespace qor::engine_test
