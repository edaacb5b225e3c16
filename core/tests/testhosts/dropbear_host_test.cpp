#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dropbear_host.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sshd_config.hpp"
#include "support/ssh_client.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

class DropbearHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = DropbearHost::unavailable_reason()) GTEST_SKIP() << *reason;
    auto made = make_key();
    ASSERT_TRUE(made) << made.error();
    key_ = *made;
  }
  KeyPair key_;
};

TEST_F(DropbearHostTest, KeyLoginWorksAndAnUnknownKeyIsRefused) {
  auto host = DropbearHost::start({.authorized_keys = {key_.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto result = ssh_run(host->endpoint(), {.identity = key_.private_path}, "id -un");
  ASSERT_TRUE(result.ok()) << result.describe() << host->log();
  EXPECT_EQ(result.out, host->user() + "\n");

  auto other = make_key();
  ASSERT_TRUE(other);
  auto refused = ssh_run(host->endpoint(), {.identity = other->private_path}, "true");
  EXPECT_EQ(refused.exit_code, 255) << refused.describe();
  EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
}

TEST_F(DropbearHostTest, SessionsWriteToTheFixtureHomeNotTheRealOne) {
  auto host = DropbearHost::start({.authorized_keys = {key_.public_text}});
  ASSERT_TRUE(host) << host.error();
  const std::string marker = "qor-dropbear-marker-" + std::to_string(host->port());
  auto result = ssh_run(host->endpoint(), {.identity = key_.private_path},
                        "cat ~/.ssh/authorized_keys && touch ~/" + marker);
  ASSERT_TRUE(result.ok()) << result.describe() << host->log();
  EXPECT_EQ(result.out, key_.public_text + "\n");
  EXPECT_TRUE(std::filesystem::exists(host->home() / marker));
  const char* real_home = std::getenv("HOME");
  ASSERT_NE(real_home, nullptr);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(real_home) / marker));
}

TEST_F(DropbearHostTest, EveryExposedHostKeyPassesStrictChecking) {
  auto host = DropbearHost::start({.authorized_keys = {key_.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto stranger = DropbearHost::start();
  ASSERT_TRUE(stranger) << stranger.error();
  for (auto [type, algorithm] : std::vector<std::pair<std::string, std::string>>{
           {"ssh-ed25519", "ssh-ed25519"}, {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"}, {"ssh-rsa", "rsa-sha2-256"}}) {
    SCOPED_TRACE(type);
    SshLogin login{.identity = key_.private_path, .options = {"HostKeyAlgorithms=" + algorithm}};
    Endpoint trusted = host->endpoint();
    auto line = trusted.known_hosts_line(type);
    ASSERT_FALSE(line.empty());
    trusted.host_keys = {line.substr(line.find(' ') + 1)};
    auto ok = ssh_run(trusted, login, "true");
    EXPECT_TRUE(ok.ok()) << ok.describe() << host->log();

    Endpoint impostor = trusted;
    auto other_line = stranger->known_hosts_line(type);
    impostor.host_keys = {other_line.substr(other_line.find(' ') + 1)};
    auto refused = ssh_run(impostor, login, "true");
    EXPECT_NE(refused.err.find("Host key verification failed"), std::string::npos) << refused.describe();
  }
}

TEST_F(DropbearHostTest, PasswordOptionChangesTheOfferedMethods) {
  for (auto [password, offered] : std::vector<std::pair<bool, std::vector<std::string>>>{
           {false, {"publickey"}}, {true, {"publickey", "password"}}}) {
    SCOPED_TRACE(password);
    auto host = DropbearHost::start({.password_login = password});
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(offered_auth_methods(host->endpoint()), offered) << host->log();
  }
}

TEST_F(DropbearHostTest, SftpAndForwardingWork) {
  auto host = DropbearHost::start({.authorized_keys = {key_.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto sftp = sftp_batch(host->endpoint(), {.identity = key_.private_path}, "mkdir made-by-sftp\n");
  EXPECT_TRUE(sftp.ok()) << sftp.describe() << host->log();
  EXPECT_TRUE(std::filesystem::is_directory(host->home() / "made-by-sftp"));

  auto forwarded = ssh_run(host->endpoint(),
                           {.identity = key_.private_path,
                            .arguments = {"-W", "127.0.0.1:" + std::to_string(host->port())}},
                           "");
  EXPECT_EQ(forwarded.out.rfind("SSH-2.0-dropbear", 0), 0u) << forwarded.describe();

  auto closed = DropbearHost::start({.authorized_keys = {key_.public_text}, .forwarding = false});
  ASSERT_TRUE(closed) << closed.error();
  auto refused = ssh_run(closed->endpoint(),
                         {.identity = key_.private_path,
                          .arguments = {"-W", "127.0.0.1:" + std::to_string(host->port())}},
                         "");
  EXPECT_EQ(refused.out, "") << refused.describe();
  EXPECT_NE(refused.exit_code, 0);
}

TEST_F(DropbearHostTest, StopKillsServerAndSessions) {
  auto host = DropbearHost::start({.authorized_keys = {key_.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto folder = host->home().parent_path();
  auto known_hosts = folder / "client_known_hosts";
  ASSERT_TRUE(write_file(known_hosts, host->endpoint().known_hosts()));
  auto client = Process::spawn({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                "UserKnownHostsFile=" + known_hosts.string(), "-o", "IdentitiesOnly=yes", "-i",
                                key_.private_path.string(), "-p", std::to_string(host->port()),
                                host->user() + "@127.0.0.1", "sleep 60"});
  ASSERT_TRUE(client) << client.error();
  std::vector<pid_t> tree;
  ASSERT_TRUE(wait_until(
      [&] {
        tree = process_tree(host->pid());
        return tree.size() >= 3;
      },
      std::chrono::seconds(10)))
      << host->log();
  host->stop();
  for (pid_t pid : tree) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace qor::test
