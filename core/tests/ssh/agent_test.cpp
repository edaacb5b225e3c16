#include "login_fixture.hpp"
#include "qor/ssh/agent.hpp"
#include "support/process.hpp"
#include "support/ssh_agent.hpp"
#include "support/sshd_config.hpp"
#include "support/sshd_host.hpp"

namespace qor::test {
namespace {

KeyPair new_agent_key(KeyOptions options = {}) {
  auto made = make_key(options);
  if (!made) throw std::runtime_error(made.error());
  return *made;
}

void certify_for_agent(const KeyPair& ca, const KeyPair& key) {
  auto signed_key = run_command({"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "agent-test", "-n",
                                 current_user_name(), key.public_path.string()});
  ASSERT_EQ(signed_key.exit_code, 0) << signed_key.err;
}

TEST(AgentKeys, ListsEveryIdentityInTheAgentsOrder) {
  const KeyPair ca = new_agent_key();
  const KeyPair ed = new_agent_key({.comment = "laptop"});
  const KeyPair rsa = new_agent_key({.type = "rsa", .comment = "build"});
  const KeyPair ecdsa = new_agent_key({.type = "ecdsa", .comment = "ops"});
  certify_for_agent(ca, ed);
  auto agent = SshAgent::start({ed.private_path, rsa.private_path, ecdsa.private_path});
  ASSERT_TRUE(agent) << agent.error();
  AgentSocketScope scope(agent->socket().string());

  auto keys = list_agent_keys();
  // ssh-add loads the certificate beside a key together with the key.
  const std::string ed_print = keygen_fingerprint(ed.public_path);
  std::vector<AgentKey> expected = {
      {"OpenSSH agent", "ssh-ed25519", ed_print, "laptop"},
      {"OpenSSH agent", "ssh-ed25519", ed_print, "laptop"},
      {"OpenSSH agent", "ssh-rsa", keygen_fingerprint(rsa.public_path), "build"},
      {"OpenSSH agent", "ecdsa-sha2-nistp256", keygen_fingerprint(ecdsa.public_path), "ops"},
  };
  EXPECT_EQ(json::to_json(keys), json::to_json(expected));
  EXPECT_EQ(json::to_json(keys.front()),
            R"({"source":"OpenSSH agent","algorithm":"ssh-ed25519","fingerprint":")" + ed_print +
                R"(","comment":"laptop"})");

  auto connection = AgentConnection::open(agent->socket().string());
  ASSERT_TRUE(connection) << connection.error();
  auto identities = connection->identities();
  ASSERT_TRUE(identities) << identities.error();
  ASSERT_EQ(identities->size(), 4u);
  // One of the two ed25519 entries is the certificate itself.
  auto first = parse_public_key_blob((*identities)[0].blob);
  auto second = parse_public_key_blob((*identities)[1].blob);
  ASSERT_TRUE(first && second);
  EXPECT_NE(is_certificate_type(first->algorithm), is_certificate_type(second->algorithm));
}

TEST(AgentKeys, NoAgentListsNothing) {
  const KeyPair key = new_agent_key();
  auto empty = SshAgent::start();
  ASSERT_TRUE(empty) << empty.error();
  const std::optional<std::string> sockets[] = {std::nullopt, "/nonexistent/agent.sock", empty->socket().string()};
  for (const auto& socket : sockets) {
    AgentSocketScope scope(socket);
    EXPECT_TRUE(list_agent_keys().empty()) << socket.value_or("(unset)");
  }
}

TEST(AgentKeys, DamagedAnswersAreErrors) {
  auto bytes = [](std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> message;
  };
  const Case cases[] = {
      {"empty", {}},
      {"failure", bytes({5})},
      {"another answer", bytes({6})},
      {"no count", bytes({12, 0, 0})},
      {"count beyond the entries", bytes({12, 0, 0, 0, 2, 0, 0, 0, 1, 'x', 0, 0, 0, 0})},
      {"blob longer than the message", bytes({12, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 'x'})},
      {"bytes after the entries", bytes({12, 0, 0, 0, 0, 7})},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_identities_answer(c.message)) << c.name;
  auto none = parse_identities_answer(bytes({12, 0, 0, 0, 0}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

class AgentLoginTest : public LoginTest {
 protected:
  void start(SshdOptions options, std::vector<std::filesystem::path> keys) {
    auto started = SshdHost::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    host_.emplace(std::move(*started));
    env.trust(host_->endpoint());
    auto agent = SshAgent::start(keys);
    ASSERT_TRUE(agent) << agent.error();
    agent_.emplace(std::move(*agent));
    scope_.emplace(agent_->socket().string());
  }
  ConnectSpec spec(std::optional<Uuid> credential_id) {
    ConnectSpec made = spec_for(host_->endpoint(), "web01");
    made.credential_id = credential_id;
    return made;
  }
  std::optional<SshdHost> host_;
  std::optional<SshAgent> agent_;
  std::optional<AgentSocketScope> scope_;
};

// The server takes only the second key the agent holds.
TEST_F(AgentLoginTest, FingerprintPicksTheIdentity) {
  const KeyPair first = new_agent_key();
  const KeyPair second = new_agent_key({.type = "rsa"});
  start({.authorized_keys = {second.public_text}}, {first.private_path, second.private_path});
  const std::string second_print = keygen_fingerprint(second.public_path);
  std::string other_case = second_print;
  for (std::size_t i = 7; i < other_case.size(); ++i) {
    if (std::isalpha(static_cast<unsigned char>(other_case[i]))) {
      other_case[i] = std::islower(static_cast<unsigned char>(other_case[i])) ? std::toupper(other_case[i])
                                                                               : std::tolower(other_case[i]);
      break;
    }
  }
  struct Case {
    const char* name;
    std::optional<std::string> fingerprint;
    bool logged_in;
  };
  const Case cases[] = {
      {"any identity", std::nullopt, true},
      {"the accepted key", second_print, true},
      {"the refused key", keygen_fingerprint(first.public_path), false},
      {"another letter case", other_case, false},
      {"surrounding space", " " + second_print, false},
  };
  for (const auto& c : cases) {
    auto result = connect_now(spec(credential(agent_secret(c.fingerprint), "agent")));
    if (c.logged_in) {
      EXPECT_TRUE(result) << c.name << ": " << error_text(result) << host_->log();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), "authentication failed: web01 rejected credential \"agent\"") << c.name;
    }
  }
  // Without a credential the agent is tried first.
  auto bare = connect_now(spec(std::nullopt));
  EXPECT_TRUE(bare) << error_text(bare);
}

TEST_F(AgentLoginTest, CertificateFromTheAgent) {
  const KeyPair ca = new_agent_key();
  const KeyPair key = new_agent_key();
  certify_for_agent(ca, key);
  start({.trusted_user_ca_keys = {ca.public_text}}, {key.private_path});
  auto result = connect_now(spec(credential(agent_secret(keygen_fingerprint(key.public_path)))));
  EXPECT_TRUE(result) << error_text(result) << host_->log();
}

// The agent declines to sign with the first identity (it must be confirmed,
// and the confirmation says no); the second identity still logs in.
TEST_F(AgentLoginTest, DeclinedSignatureGoesOnToTheNextIdentity) {
  const KeyPair confirmed = new_agent_key();
  const KeyPair plain = new_agent_key();
  const char* names[] = {"SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  // The agent asks for confirmations with the program its environment names.
  ::setenv("SSH_ASKPASS", "/bin/false", 1);
  ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
  ::setenv("DISPLAY", ":99", 1);
  start({.authorized_keys = {confirmed.public_text, plain.public_text}}, {});
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
  auto added = run_command({"ssh-add", "-c", confirmed.private_path.string()},
                           {.env = {{"SSH_AUTH_SOCK", agent_->socket().string()}}});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(agent_->add(plain.private_path));

  auto only_confirmed = connect_now(spec(credential(agent_secret(keygen_fingerprint(confirmed.public_path)), "c")));
  ASSERT_FALSE(only_confirmed) << "the agent must have declined";
  auto any = connect_now(spec(credential(agent_secret(), "any")));
  EXPECT_TRUE(any) << error_text(any) << host_->log();
}

TEST_F(AgentLoginTest, MissingAgentEndsAnAgentLogin) {
  start({.authorized_keys = {user_key().public_text}}, {});
  AgentSocketScope gone(std::string("/nonexistent/agent.sock"));
  auto result = connect_now(spec(credential(agent_secret())));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::AuthFailed);
  EXPECT_EQ(result.error().message().rfind("authentication failed: SSH agent: ", 0), 0u) << result.error().message();
}

}  // namespace
}  // namespace qor::test
