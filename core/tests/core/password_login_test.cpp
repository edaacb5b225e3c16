// setPasswordLogin through the whole request path against a sandboxed sshd
// whose users reach sudo with the password their key replaced. Off writes
// the drop-in, and a real password login then fails; back on removes it and
// the password works again. A Match block that keeps passwords, or
// keyboard-interactive, on for a user gets the change undone, so no host
// is recorded as off while it still takes passwords. A server older than
// the keyword KbdInteractiveAuthentication gets the drop-in with the older
// keyword; sudo takes typed passwords when the stored one fails; a store
// failure after the host changed still leaves the change in the history.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "key_flow_fixture.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keyops/sshd_config.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/store/sql.hpp"

namespace qor::engine_test {
namespace {

constexpr const char* kDropin = "/etc/ssh/sshd_config.d/50-qorvane.conf";

class PasswordLoginFlow : public KeyFlowTest {
 protected:
  static void SetUpTestSuite() {
    start_sandbox({"Match User hana", "  PasswordAuthentication yes", "Match User ivan",
                   "  KbdInteractiveAuthentication yes"});
    if (!sandbox_) return;
    add_users({"jana", "hana", "ivan", "lena", "mona", "nora", "olga"});
    for (const char* user : {"jana", "hana", "ivan", "lena", "mona", "nora", "olga"}) {
      ASSERT_TRUE(sandbox_->allow_sudo(user, true));
    }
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
  // After a change is undone or password login is turned back on, sshd has
  // been told to reload and re-executes; on a loaded machine its listening
  // socket can take a moment to come back, so the password is tried until
  // it works or the bound runs out.
  bool password_works_again(const std::string& user) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!password_works(user)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
  }
  static bool dropin_exists() { return sandbox_->run(std::string("test -e ") + kDropin).ok(); }

  // An OpenSSH that lacks the keywords matching `unknown` (an extended
  // regular expression) in place of the sandbox's /usr/sbin/sshd: its -t
  // refuses a drop-in naming one, in that server's words and exit status;
  // everything else runs the real sshd, which also keeps serving.
  static void older_sshd(const std::string& unknown) {
    const std::string wrapper =
        "#!/bin/sh\n"
        "f=/etc/ssh/sshd_config.d/50-qorvane.conf\n"
        "if [ \"$1\" = -t ] && k=$(grep -Eo '^(" + unknown + ")' \"$f\" 2>/dev/null); then\n"
        "  echo \"$f line 4: Bad configuration option: $k\" >&2\n"
        "  echo \"$f: terminating, 1 bad configuration options\" >&2\n"
        "  exit 255\n"
        "fi\n"
        "exec /usr/sbin/sshd.real \"$@\"\n";
    ASSERT_TRUE(sandbox_->run("[ -e /usr/sbin/sshd.real ] || cp -p /usr/sbin/sshd /usr/sbin/sshd.real").ok());
    ASSERT_TRUE(sandbox_->run("cat > /usr/sbin/sshd.new && chmod 755 /usr/sbin/sshd.new && mv -f /usr/sbin/sshd.new /usr/sbin/sshd",
                              wrapper)
                    .ok());
  }
  // The real sshd again (sshd.real stays: the running server was started from it).
  static void current_sshd() {
    ASSERT_TRUE(sandbox_->run("cp -p /usr/sbin/sshd.real /usr/sbin/sshd.new && mv -f /usr/sbin/sshd.new /usr/sbin/sshd").ok());
  }

  // Answers each sudo password question with the next of `answers` (none:
  // cancelled), keeping the questions in `asked`.
  std::function<void()> answering(std::vector<std::optional<std::string>> answers, std::vector<SudoPasswordPrompt>& asked) {
    return [this, answers = std::move(answers), &asked] {
      for (const PendingPrompt& pending : core().prompts()->list()) {
        const auto* sudo = std::get_if<SudoPasswordPrompt>(&pending.request.kind.kind);
        ASSERT_NE(sudo, nullptr) << json::to_json(pending);
        ASSERT_LT(asked.size(), answers.size()) << "asked once more than expected";
        const std::optional<std::string>& answer = answers[asked.size()];
        asked.push_back(*sudo);
        PromptResponse::Secret secret;
        if (answer) secret.value = SecretBuffer(std::string_view(*answer));
        ASSERT_TRUE(core().prompts()->respond(pending.request.id, PromptResponse{std::move(secret)}));
      }
    };
  }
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
  EXPECT_TRUE(password_works_again("jana"));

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
      EXPECT_TRUE(password_works_again(c.user));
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

// A server older than the keyword KbdInteractiveAuthentication refuses the
// drop-in; it is written once more with ChallengeResponseAuthentication,
// which that server knows. When the server refuses that too, the drop-in
// goes and nothing is recorded.
TEST_F(PasswordLoginFlow, AnOlderServerGetsTheOlderKeywordOnce) {
  const std::string host = keyed_login("olga");
  older_sshd("KbdInteractiveAuthentication");
  const ApiOutcome off = password_login(host, false);
  EXPECT_EQ(off.form, ApiOutcome::Form::Reply) << off.json;
  EXPECT_EQ(sandbox_->read_file(kDropin).value_or("(gone)"), dropin_text("ChallengeResponseAuthentication"));
  EXPECT_FALSE(password_works("olga"));
  ASSERT_EQ(password_login(host, true).form, ApiOutcome::Form::Reply);
  EXPECT_FALSE(dropin_exists());

  older_sshd("KbdInteractiveAuthentication|ChallengeResponseAuthentication");
  const ApiOutcome refused = password_login(host, false);
  current_sshd();
  EXPECT_EQ(refused.form, ApiOutcome::Form::Error);
  EXPECT_NE(refused.json.find("sshd rejected the new setting, so it was removed again: "), std::string::npos)
      << refused.json;
  EXPECT_NE(refused.json.find("Bad configuration option: ChallengeResponseAuthentication"), std::string::npos)
      << refused.json;
  EXPECT_FALSE(dropin_exists());
  auto stored = get_host(*store(), uuid(host));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->password_login_off_at, std::nullopt);
  EXPECT_TRUE(password_works_again("olga"));
}

// The password the key replaced no longer opens sudo: the user is asked,
// up to three times, and a cancelled question ends the request; only a
// password sudo took changes the host.
TEST_F(PasswordLoginFlow, SudoAsksForTypedPasswordsUpToThreeTimes) {
  const std::string host = keyed_login("mona");
  const std::string now = "Mona-new pw 9";
  ASSERT_TRUE(sandbox_->run("chpasswd", "mona:" + now + "\n").ok());
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;
    std::string error;  // empty: the change is made
  } cases[] = {
      {"three wrong", {"wrong 1", "wrong 2", "wrong 3"},
       error_reply("authFailed", "authentication failed: sudo did not accept the password")},
      {"cancelled", {std::nullopt}, error_reply("cancelled", "cancelled")},
      {"wrong, then right", {"wrong 1", now}, ""},
  };
  for (const Case& c : cases) {
    std::vector<SudoPasswordPrompt> asked;
    const ApiOutcome off = password_login(host, false, answering(c.answers, asked));
    EXPECT_EQ(asked.size(), c.answers.size()) << c.name;
    // Every question after the first says the password before it was refused.
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const std::optional<bool> again = i == 0 ? std::nullopt : std::optional<bool>(true);
      EXPECT_EQ(asked[i], (SudoPasswordPrompt{"mona", "box-mona", again})) << c.name << " " << i;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(off.json, c.error) << c.name;
      EXPECT_FALSE(dropin_exists()) << c.name;
    } else {
      EXPECT_EQ(off.form, ApiOutcome::Form::Reply) << c.name << ": " << off.json;
      EXPECT_TRUE(dropin_exists()) << c.name;
    }
  }
  std::vector<SudoPasswordPrompt> asked;
  ASSERT_EQ(password_login(host, true, answering({now}, asked)).form, ApiOutcome::Form::Reply);
  EXPECT_FALSE(dropin_exists());
}

// The host changed, then recording it failed: the request fails, but the
// history says what was done on the host.
TEST_F(PasswordLoginFlow, AStoreFailureAfterTheHostChangedStaysInTheHistory) {
  const std::string host = keyed_login("nora");
  auto fail_updates = [this](const char* sql) {
    return store()->with_connection([sql](sql::Connection& db) { return db.exec(sql); });
  };
  ASSERT_TRUE(fail_updates(
      "CREATE TEMP TRIGGER test_store_full BEFORE UPDATE OF password_login_off_at ON hosts "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  const ApiOutcome off = password_login(host, false);
  ASSERT_TRUE(fail_updates("DROP TRIGGER test_store_full"));
  EXPECT_EQ(off.form, ApiOutcome::Form::Error);
  EXPECT_NE(off.json.find("database or disk is full"), std::string::npos) << off.json;
  EXPECT_TRUE(dropin_exists());
  EXPECT_FALSE(password_works("nora"));
  auto stored = get_host(*store(), uuid(host));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->password_login_off_at, std::nullopt);
  const std::string said = "Turned off password login on box-nora (key login proven for nora); saving this on the "
                           "host's record failed: ";
  bool logged = false;
  for (const ActivityEntry& entry : activity()) {
    if (entry.kind == ActivityKind::PasswordLoginChanged && entry.summary.starts_with(said)) logged = true;
  }
  EXPECT_TRUE(logged);
  ASSERT_EQ(password_login(host, true).form, ApiOutcome::Form::Reply);
  EXPECT_FALSE(dropin_exists());
}

}  // namespace
}  // namespace qor::engine_test
