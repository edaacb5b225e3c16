// rotateKey through the whole request path against a sandboxed sshd. A key
// deployed to two logins is replaced on both: each switches to the new key
// only after a login with the new key alone worked, and then the old key
// leaves their files. A login whose sshd reads its keys from another file
// refuses the new key, so it keeps the old one. A host that honours a
// user's keys only while a required key is among them lets the first proof
// pass and the last fail, and that rotation is put back as it was. Another
// key whose comment happens to be the old key's data is not the old key:
// it keeps its line and its login. The options of the old key's line
// bind the new key as sshd reads them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "key_flow_fixture.hpp"
#include "qor/activity/activity_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keyops/rotation.hpp"
#include "support/keys.hpp"
#include "support/ssh_client.hpp"
#include "support/temp_dir.hpp"

namespace qor::engine_test {
namespace {

constexpr std::string_view kKeysWhileRequired =
    "#!/bin/sh\n"
    "f=/home/$1/.ssh/authorized_keys\n"
    "grep -qF -f /etc/ssh/required-key \"$f\" && cat \"$f\"\n"
    "exit 0\n";

class RotateKeyFlow : public KeyFlowTest {
 protected:
  static void SetUpTestSuite() {
    start_sandbox({"Match User fred", "  AuthorizedKeysFile /etc/ssh/keys/%u", "Match User gus",
                   "  AuthorizedKeysFile none", "  AuthorizedKeysCommand /usr/local/sbin/keys-while-required %u",
                   "  AuthorizedKeysCommandUser root"});
    if (!sandbox_) return;
    add_users({"dora", "emil", "fred", "gus", "hal", "ivy"});
    ASSERT_TRUE(sandbox_->write_file("/usr/local/sbin/keys-while-required", kKeysWhileRequired, "0755"));
    ASSERT_TRUE(sandbox_->run("mkdir -p /etc/ssh/keys").ok());
  }
  json::Value rotate(const std::string& key_id) {
    return ok(R"({"cmd":"rotateKey","input":{"operationId":)" + quoted(Uuid::v4().to_string()) +
                  R"(,"credentialId":)" + quoted(key_id) + "}}",
              "keyOperation");
  }
  // The engine's day, on its manual clock.
  std::string today_note() const {
    return rotated_label("", std::chrono::floor<std::chrono::days>(clock_->system_now()));
  }
};

TEST_F(RotateKeyFlow, SwitchesAfterTheProofAndRetiresTheOldKey) {
  const auto [dora, dora_pw] = login("dora");
  const auto [emil, emil_pw] = login("emil");
  const auto [old_id, old_blob] = generated("team");
  const json::Value deployed = deploy(old_id, {dora, emil});
  ASSERT_EQ(text_of(deployed.find("results")->as_array()[1], "status"), "deployed") << json::to_json(deployed);
  // fred's sshd reads his keys from a file of root's, which holds the old
  // key only: the new key that rotation appends to his own file is refused.
  const auto [fred, fred_key] = login("fred", old_id);
  std::string old_line = authorized("dora");
  ASSERT_TRUE(sandbox_->write_file("/etc/ssh/keys/fred", old_line, "0644"));

  const json::Value reply = rotate(old_id);
  EXPECT_EQ(text_of(reply, "kind"), "rotate");
  EXPECT_EQ(text_of(reply, "oldCredentialId"), old_id);
  const std::string new_id = text_of(reply, "credentialId");
  const auto& results = reply.find("results")->as_array();
  ASSERT_EQ(results.size(), 3u) << json::to_json(reply);
  EXPECT_EQ(text_of(results[0], "hostId"), dora);
  EXPECT_EQ(text_of(results[0], "status"), "rotated") << json::to_json(results[0]);
  EXPECT_EQ(text_of(results[0], "message"), "New key in use and proven; the old key was removed");
  EXPECT_EQ(text_of(results[1], "status"), "rotated") << json::to_json(results[1]);
  EXPECT_EQ(text_of(results[2], "hostId"), fred);
  EXPECT_EQ(text_of(results[2], "status"), "verifyFailed") << json::to_json(results[2]);
  EXPECT_TRUE(text_of(results[2], "message")
                  .starts_with("A login with the new key did not work; the new key was taken out and the old key "
                               "and login stay ("))
      << json::to_json(results[2]);

  auto made = get_credential(*store(), uuid(new_id));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->label, "team" + today_note());
  const std::string new_blob = made->public_key.value_or("").substr(12, 68);
  ASSERT_FALSE(new_blob.empty());

  // Proven logins moved; the refused one did not, and its file lost the line.
  EXPECT_EQ(host_credential(dora), uuid(new_id));
  EXPECT_EQ(host_credential(emil), uuid(new_id));
  EXPECT_EQ(host_credential(fred), uuid(old_id));
  for (const char* user : {"dora", "emil"}) {
    EXPECT_NE(authorized(user).find(new_blob), std::string::npos) << user;
    EXPECT_EQ(authorized(user).find(old_blob), std::string::npos) << user << ": " << authorized(user);
  }
  EXPECT_EQ(authorized("fred").find(new_blob), std::string::npos) << authorized("fred");

  // The new deployments name the passwords the old key once replaced; the
  // old key's deployments of the moved logins are gone.
  const json::Value rows = deployments(new_id);
  ASSERT_EQ(rows.as_array().size(), 2u) << json::to_json(rows);
  for (const json::Value& row : rows.as_array()) {
    EXPECT_EQ(text_of(row, "previousCredentialId"), text_of(row, "hostId") == dora ? dora_pw : emil_pw);
  }
  EXPECT_TRUE(deployments(old_id).as_array().empty()) << json::to_json(deployments(old_id));

  // Nothing left to rotate for a key that no login uses any more once fred
  // leaves it too; a password has no public key to rotate.
  ASSERT_TRUE(set_host_credential(*store(), uuid(fred), uuid(dora_pw)));
  EXPECT_EQ(error_reply("invalidInput", "no host or account uses \"team\", so there is nothing to rotate"),
            failure(R"({"cmd":"rotateKey","input":{"operationId":)" + quoted(Uuid::v4().to_string()) +
                    R"(,"credentialId":)" + quoted(old_id) + "}}"));
  EXPECT_EQ(error_reply("invalidInput",
                        "the public key of \"dora password\" cannot be read, so it cannot be rotated"),
            failure(R"({"cmd":"rotateKey","input":{"operationId":)" + quoted(Uuid::v4().to_string()) +
                    R"(,"credentialId":)" + quoted(dora_pw) + "}}"));
}

TEST_F(RotateKeyFlow, PutsEverythingBackWhenTheLastProofFails) {
  const auto [gus, gus_pw] = login("gus");
  const auto [old_id, old_blob] = generated("solo");
  ASSERT_TRUE(sandbox_->write_file("/etc/ssh/required-key", old_blob + "\n", "0644"));
  const json::Value deployed = deploy(old_id, {gus});
  ASSERT_EQ(text_of(deployed.find("results")->as_array()[0], "status"), "deployed") << json::to_json(deployed);

  const json::Value reply = rotate(old_id);
  const std::string new_id = text_of(reply, "credentialId");
  const auto& results = reply.find("results")->as_array();
  ASSERT_EQ(results.size(), 1u) << json::to_json(reply);
  EXPECT_EQ(text_of(results[0], "status"), "failed");
  const std::string message = text_of(results[0], "message");
  EXPECT_TRUE(message.starts_with("After removing the old key, a new login failed; the old key and login were put "
                                  "back ("))
      << message;
  EXPECT_EQ(message.find("Putting the old file back failed"), std::string::npos) << message;

  // Both keys are in the file again, the login is on the old key, and only
  // the old key's deployment remains; the new key stays stored.
  const std::string file = authorized("gus");
  EXPECT_NE(file.find(old_blob), std::string::npos) << file;
  auto made = get_credential(*store(), uuid(new_id));
  ASSERT_TRUE(made);
  EXPECT_NE(file.find(made->public_key.value_or("-").substr(12, 68)), std::string::npos) << file;
  EXPECT_EQ(host_credential(gus), uuid(old_id));
  EXPECT_TRUE(deployments(new_id).as_array().empty()) << json::to_json(deployments(new_id));
  EXPECT_EQ(deployments(old_id).as_array().size(), 1u);

  // The move to the new key was recorded as it happened, before the run
  // put it back: a run cut short there would still have left its trace.
  auto page = query_activity(*store(), ActivityQuery{.limit = 50});
  ASSERT_TRUE(page);
  std::vector<std::string> rotation;
  for (auto entry = page->entries.rbegin(); entry != page->entries.rend(); ++entry) {
    if (entry->summary.starts_with("Installed key solo (rotated") ||
        entry->summary.starts_with("Could not rotate key solo")) {
      rotation.push_back(entry->summary.substr(0, entry->summary.find(" on ")));
    }
  }
  EXPECT_EQ(rotation, (std::vector<std::string>{"Installed key solo" + today_note(), "Could not rotate key solo"}));
}

TEST_F(RotateKeyFlow, AnotherKeyNamingTheOldKeyInItsCommentKeepsItsLogin) {
  const auto [hal, hal_pw] = login("hal");
  const auto [old_id, old_blob] = generated("shared");
  const json::Value deployed = deploy(old_id, {hal});
  ASSERT_EQ(text_of(deployed.find("results")->as_array()[0], "status"), "deployed") << json::to_json(deployed);
  test::KeyOptions options;
  options.comment = old_blob;
  auto other = test::make_key(options);
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(sandbox_->authorize_key("hal", other->public_text));
  const std::string other_line = other->public_text + "\n";

  const json::Value reply = rotate(old_id);
  const auto& results = reply.find("results")->as_array();
  ASSERT_EQ(results.size(), 1u) << json::to_json(reply);
  EXPECT_EQ(text_of(results[0], "status"), "rotated") << json::to_json(results[0]);
  EXPECT_EQ(text_of(results[0], "message"), "New key in use and proven; the old key was removed");

  const std::string file = authorized("hal");
  EXPECT_NE(file.find(other_line), std::string::npos) << file;
  EXPECT_EQ(file.find("ssh-ed25519 " + old_blob), std::string::npos) << file;
  test::SshLogin with_other;
  with_other.identity = other->private_path;
  const test::CommandResult ran = test::ssh_run(sandbox_->endpoint("hal"), with_other, "echo still-in");
  EXPECT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.out, "still-in\n");
}

// The old line's `from=` and `no-port-forwarding` bind the new key as sshd
// enforces them: it logs in from the address the line names, but not from
// another, and opens no forward. The same attempts with the login's
// password, which no line restricts, all work.
TEST_F(RotateKeyFlow, SshdHoldsTheNewKeyToTheOldLinesOptions) {
  const auto [ivy, ivy_pw] = login("ivy");
  const auto [old_id, old_blob] = generated("fenced");
  const json::Value deployed = deploy(old_id, {ivy});
  ASSERT_EQ(text_of(deployed.find("results")->as_array()[0], "status"), "deployed") << json::to_json(deployed);
  // The address sshd sees this machine's logins come from, the engine's too.
  test::SshLogin with_password;
  with_password.password = std::string(kLoginPassword);
  const test::CommandResult seen = test::ssh_run(sandbox_->endpoint("ivy"), with_password, "echo ${SSH_CLIENT%% *}");
  ASSERT_TRUE(seen.ok()) << seen.describe();
  const std::string client = seen.out.substr(0, seen.out.find('\n'));
  const std::string other = client == "127.0.0.77" ? "127.0.0.78" : "127.0.0.77";
  ASSERT_TRUE(sandbox_->run("sed -i 's/^ssh-ed25519/from=\"" + client +
                            "\",no-port-forwarding ssh-ed25519/' /home/ivy/.ssh/authorized_keys")
                  .ok());
  ASSERT_NE(authorized("ivy").find("from=\"" + client + "\",no-port-forwarding ssh-ed25519 " + old_blob),
            std::string::npos)
      << authorized("ivy");

  const json::Value reply = rotate(old_id);
  const auto& results = reply.find("results")->as_array();
  ASSERT_EQ(results.size(), 1u) << json::to_json(reply);
  ASSERT_EQ(text_of(results[0], "status"), "rotated") << json::to_json(results[0]);

  // The new key as a file this machine's ssh reads.
  auto folder = test::TempDir::create("qor-rotated");
  ASSERT_TRUE(folder) << folder.error();
  const std::string path = (*folder / "id_new").string();
  ok(R"({"cmd":"exportKey","id":)" + quoted(text_of(reply, "credentialId")) + R"(,"path":)" + quoted(path) +
         R"(,"passphrase":"export passphrase"})",
     "unit");
  const test::CommandResult opened = test::run_command({"ssh-keygen", "-q", "-p", "-P", "export passphrase", "-N", "",
                                                        "-f", path});
  ASSERT_TRUE(opened.ok()) << opened.describe();
  test::SshLogin with_key;
  with_key.identity = path;

  struct Attempt {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> arguments;
    std::string command;
    bool key_allowed;
  } attempts[] = {
      {"a login from the named address", {"BindAddress=" + client}, {}, "echo in", true},
      {"a login from another address", {"BindAddress=" + other}, {}, "echo in", false},
      {"a forward", {"BindAddress=" + client}, {"-W", sandbox_->host() + ":" + std::to_string(sandbox_->port())}, "",
       false},
  };
  for (const Attempt& a : attempts) {
    for (test::SshLogin login : {with_key, with_password}) {
      const bool by_key = login.identity.has_value();
      login.options = a.options;
      login.arguments = a.arguments;
      const test::CommandResult ran = test::ssh_run(sandbox_->endpoint("ivy"), login, a.command);
      const bool worked = ran.ok() && (a.command.empty() ? ran.out.starts_with("SSH-2.0-") : ran.out == "in\n");
      EXPECT_EQ(worked, !by_key || a.key_allowed)
          << a.what << (by_key ? " with the new key" : " with the password") << ": " << ran.describe();
    }
  }
}

}  // namespace
}  // namespace qor::engine_test
