#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/ssh_agent.hpp"
#include "support/ssh_client.hpp"
#include "support/sshd_host.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

TEST(SshAgent, AgentHeldKeyLogsIn) {
  auto user_key = make_key();
  ASSERT_TRUE(user_key) << user_key.error();
  auto host = SshdHost::start({.authorized_keys = {user_key->public_text}});
  ASSERT_TRUE(host) << host.error();

  auto empty = SshAgent::start();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(ssh_run(host->endpoint(), {.agent_socket = empty->socket()}, "true").exit_code, 255);

  auto agent = SshAgent::start({user_key->private_path});
  ASSERT_TRUE(agent) << agent.error();
  auto result = ssh_run(host->endpoint(), {.agent_socket = agent->socket()}, "echo via-agent");
  EXPECT_TRUE(result.ok()) << result.describe() << host->log();
  EXPECT_EQ(result.out, "via-agent\n");
}

TEST(SshAgent, EncryptedKeysNeedTheirPassphrase) {
  auto key = make_key({.type = "ecdsa", .comment = "locked", .passphrase = "open sesame"});
  ASSERT_TRUE(key) << key.error();
  EXPECT_NE(key->private_text.find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
  auto agent = SshAgent::start();
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_FALSE(agent->add(key->private_path, "wrong"));
  EXPECT_EQ(agent->list().value_or(std::vector<std::string>{"error"}), std::vector<std::string>{});
  ASSERT_TRUE(agent->add(key->private_path, "open sesame"));
  EXPECT_EQ(agent->list().value_or(std::vector<std::string>{}), std::vector<std::string>{key->public_text});
}

TEST(SshAgent, StopEndsTheAgentAndRemovesTheSocket) {
  auto agent = SshAgent::start();
  ASSERT_TRUE(agent) << agent.error();
  pid_t pid = agent->pid();
  auto socket = agent->socket();
  ASSERT_TRUE(std::filesystem::exists(socket));
  agent->stop();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(MakeKey, HonoursTypeBitsCommentAndFormat) {
  struct Case {
    KeyOptions options;
    std::string public_prefix;
    std::string private_header;
    std::string bits;
  };
  const std::vector<Case> cases{
      {{.type = "ed25519", .comment = "c1"}, "ssh-ed25519 ", "BEGIN OPENSSH PRIVATE KEY", "256"},
      {{.type = "ecdsa", .bits = 384, .comment = "c2"}, "ecdsa-sha2-nistp384 ", "BEGIN OPENSSH PRIVATE KEY", "384"},
      {{.type = "rsa", .bits = 3072, .comment = "c3", .format = "PEM"}, "ssh-rsa ", "BEGIN RSA PRIVATE KEY", "3072"},
      {{.type = "rsa", .comment = "c4", .format = "PKCS8"}, "ssh-rsa ", "BEGIN PRIVATE KEY", "2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.comment);
    auto key = make_key(c.options);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->public_text.rfind(c.public_prefix, 0), 0u) << key->public_text;
    EXPECT_EQ(key->public_text.substr(key->public_text.rfind(' ') + 1), c.options.comment);
    EXPECT_NE(key->private_text.find(c.private_header), std::string::npos) << key->private_text;
    auto info = run_command({"ssh-keygen", "-l", "-f", key->public_path.string()});
    EXPECT_EQ(info.out.substr(0, info.out.find(' ')), c.bits) << info.describe();
    EXPECT_EQ(std::filesystem::status(key->private_path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST(SshdHost, StreamLocalForwardingReachesAUnixSocket) {
  auto user_key = make_key();
  ASSERT_TRUE(user_key) << user_key.error();
  auto agent = SshAgent::start({user_key->private_path});
  ASSERT_TRUE(agent) << agent.error();
  auto local = TempDir::create();
  ASSERT_TRUE(local) << local.error();
  for (bool forwarding : {true, false}) {
    SCOPED_TRACE(forwarding);
    auto host = SshdHost::start({.authorized_keys = {user_key->public_text}, .forwarding = forwarding});
    ASSERT_TRUE(host) << host.error();
    auto known_hosts = *local / "known_hosts";
    ASSERT_TRUE(write_file(known_hosts, host->endpoint().known_hosts()));
    auto forwarded = *local / (forwarding ? "on.sock" : "off.sock");
    // The agent's socket, reached through the server: ssh-add through the
    // local end lists the key only if the channel carries bytes both ways.
    auto tunnel = Process::spawn({"ssh", "-F", "/dev/null", "-N", "-o", "BatchMode=yes", "-o",
                                  "UserKnownHostsFile=" + known_hosts.string(), "-o", "IdentitiesOnly=yes", "-o",
                                  "IdentityAgent=none", "-i", user_key->private_path.string(), "-p",
                                  std::to_string(host->port()), "-L",
                                  forwarded.string() + ":" + agent->socket().string(), host->user() + "@127.0.0.1"});
    ASSERT_TRUE(tunnel) << tunnel.error();
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(forwarded); }, std::chrono::seconds(60)))
        << host->log();
    auto listed = run_command({"ssh-add", "-L"}, {.env = {{"SSH_AUTH_SOCK", forwarded.string()}}});
    if (forwarding) {
      EXPECT_EQ(listed.out, user_key->public_text + "\n") << listed.describe() << host->log();
    } else {
      EXPECT_EQ(listed.out, "") << listed.describe();
      EXPECT_NE(listed.exit_code, 0);
    }
  }
}

}  // namespace
}  // namespace qor::test
