// Listing the agent's keys through the whole request path, with a real
// ssh-agent behind SSH_AUTH_SOCK.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "inventory_fixture.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/ssh_agent.hpp"

namespace qor::engine_test {
namespace {

class KeyMethods : public InventoryApiTest {
 protected:
  void point_at(const std::optional<std::string>& socket) {
    if (socket) ::setenv("SSH_AUTH_SOCK", socket->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
  }
  void TearDown() override {
    if (saved_) ::setenv("SSH_AUTH_SOCK", saved_->c_str(), 1);
    else ::unsetenv("SSH_AUTH_SOCK");
    InventoryApiTest::TearDown();
  }
  std::optional<std::string> saved_ = [] {
    const char* old = std::getenv("SSH_AUTH_SOCK");
    return old ? std::optional<std::string>(old) : std::nullopt;
  }();
};

std::string keygen_fingerprint(const std::filesystem::path& public_path) {
  auto result = test::run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", public_path.string()});
  std::istringstream words(result.out);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

TEST_F(KeyMethods, ListsTheAgentsKeys) {
  auto key = test::make_key({.type = "ecdsa", .comment = "deploy key"});
  ASSERT_TRUE(key) << key.error();
  auto agent = test::SshAgent::start({key->private_path});
  ASSERT_TRUE(agent) << agent.error();
  point_at(agent->socket().string());
  ApiOutcome listed = call(R"({"cmd":"listAgentKeys"})");
  ASSERT_EQ(listed.form, ApiOutcome::Form::Reply) << listed.json;
  EXPECT_EQ(listed.json, R"({"kind":"agentKeys","value":[{"source":"OpenSSH agent","algorithm":"ecdsa-sha2-nistp256",)"
                         R"("fingerprint":")" + keygen_fingerprint(key->public_path) +
                             R"(","comment":"deploy key"}]})");

  // An agent that is gone is no error: there is nothing to list.
  point_at("/nonexistent/agent.sock");
  ApiOutcome none = call(R"({"cmd":"listAgentKeys"})");
  ASSERT_EQ(none.form, ApiOutcome::Form::Reply) << none.json;
  EXPECT_EQ(none.json, R"({"kind":"agentKeys","value":[]})");
}

TEST_F(KeyMethods, LockedVaultAsksNoAgent) {
  lock_vault();
  EXPECT_EQ(failure(R"({"cmd":"listAgentKeys"})"), error_reply("locked", "the vault is locked"));
}

}  // namespace
}  // namespace qor::engine_test
