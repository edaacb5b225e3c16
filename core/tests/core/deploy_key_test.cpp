// deployKey through the whole request path against a sandboxed sshd: a key
// installed for three logins that reach the host with passwords, two of
// which then log in with the key alone and switch to it, while the third
// refuses the key (its home folder breaks StrictModes), so the line added
// for it is taken out again and its host keeps the password.

#include <gtest/gtest.h>

#include <string>

#include "key_flow_fixture.hpp"

namespace qor::engine_test {
namespace {

class DeployKeyFlow : public KeyFlowTest {
 protected:
  static void SetUpTestSuite() {
    start_sandbox();
    if (!sandbox_) return;
    add_users({"alice", "bob", "carol"});
    // sshd refuses every key of a user whose home others may write to.
    ASSERT_TRUE(sandbox_->run("chmod 777 /home/carol").ok());
  }
};

TEST_F(DeployKeyFlow, SwitchesOnlyTheLoginsWhoseProofWorked) {
  const auto [alice, alice_pw] = login("alice");
  const auto [bob, bob_pw] = login("bob");
  const auto [carol, carol_pw] = login("carol");
  const json::Value key = ok(R"({"cmd":"generateKey","input":{"label":"fleet","keyType":"ed25519"}})", "credential");
  const std::string key_id = text_of(key, "id");
  const std::string blob = text_of(key, "publicKey").substr(12, 68);

  const std::string operation = Uuid::v4().to_string();
  const std::string targets = "[[" + quoted(alice) + "],{\"hostId\":" + quoted(bob) + "},[" + quoted(carol) +
                              "],[" + quoted(alice) + ",null]]";  // alice twice: one result
  const json::Value reply = ok(R"({"cmd":"deployKey","input":{"operationId":)" + quoted(operation) +
                                   R"(,"credentialId":)" + quoted(key_id) + R"(,"targets":)" + targets + "}}",
                               "keyOperation");
  ASSERT_TRUE(reply.find("results") != nullptr);
  const auto& results = reply.find("results")->as_array();
  ASSERT_EQ(results.size(), 3u) << json::to_json(reply);
  EXPECT_EQ(text_of(reply, "kind"), "deploy");
  EXPECT_EQ(text_of(results[0], "status"), "deployed") << json::to_json(results[0]);
  EXPECT_EQ(text_of(results[0], "message"), "Key added and proven with a new login");
  EXPECT_EQ(text_of(results[1], "status"), "deployed") << json::to_json(results[1]);
  EXPECT_EQ(text_of(results[2], "status"), "verifyFailed") << json::to_json(results[2]);
  EXPECT_TRUE(text_of(results[2], "message")
                  .starts_with("A login with the key alone did not work, so the key was taken out again"))
      << json::to_json(results[2]);

  // The proven logins use the key; the refused one keeps its password and
  // its file no longer holds the key.
  EXPECT_EQ(host_credential(alice), uuid(key_id));
  EXPECT_EQ(host_credential(bob), uuid(key_id));
  EXPECT_EQ(host_credential(carol), uuid(carol_pw));
  EXPECT_NE(authorized("alice").find(blob), std::string::npos);
  EXPECT_EQ(authorized("carol").find(blob), std::string::npos) << authorized("carol");

  // Each switched login's deployment names the password it replaced.
  const json::Value deployments =
      ok(R"({"cmd":"listKeyDeployments","credentialId":)" + quoted(key_id) + R"(,"hostId":null})", "keyDeployments");
  ASSERT_EQ(deployments.as_array().size(), 2u) << json::to_json(deployments);
  for (const json::Value& row : deployments.as_array()) {
    const std::string host = text_of(row, "hostId");
    EXPECT_EQ(text_of(row, "previousCredentialId"), host == alice ? alice_pw : bob_pw);
    EXPECT_TRUE(row.find("verifiedAt")->is_number());
  }

  // Again for alice: the key is there and in use, so nothing is added or
  // switched.
  const json::Value again = ok(R"({"cmd":"deployKey","input":{"operationId":)" + quoted(operation) +
                                   R"(,"credentialId":)" + quoted(key_id) + R"(,"targets":[[)" + quoted(alice) +
                                   "]]}}",
                               "keyOperation");
  EXPECT_EQ(text_of(again.find("results")->as_array()[0], "status"), "alreadyPresent") << json::to_json(again);
  EXPECT_EQ(error_reply("invalidInput", "choose at least one host"),
            failure(R"({"cmd":"deployKey","input":{"operationId":)" + quoted(operation) + R"(,"credentialId":)" +
                    quoted(key_id) + R"(,"targets":[]}})"));
}

}  // namespace
}  // namespace qor::engine_test
