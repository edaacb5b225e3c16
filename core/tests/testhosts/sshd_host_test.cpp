#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/keys.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/ssh_client.hpp"
#include "support/sshd_host.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

KeyPair key(const KeyOptions& options = {}) {
  auto made = make_key(options);
  EXPECT_TRUE(made) << made.error();
  return made ? *made : KeyPair{};
}

TEST(SshdHost, KeyLoginWorksAndAnUnknownKeyIsRefused) {
  auto accepted = key();
  auto other = key();
  auto host = SshdHost::start({.authorized_keys = {accepted.public_text}});
  ASSERT_TRUE(host) << host.error();

  auto good = ssh_run(host->endpoint(), {.identity = accepted.private_path}, "echo hello; id -un");
  ASSERT_TRUE(good.ok()) << good.describe() << host->log();
  EXPECT_EQ(good.out, "hello\n" + host->user() + "\n");

  auto bad = ssh_run(host->endpoint(), {.identity = other.private_path}, "true");
  EXPECT_EQ(bad.exit_code, 255) << bad.describe();
  EXPECT_NE(bad.err.find("Permission denied"), std::string::npos) << bad.err;
}

TEST(SshdHost, AuthorizedKeysCanChangeWhileRunning) {
  auto later = key();
  auto host = SshdHost::start();
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(ssh_run(host->endpoint(), {.identity = later.private_path}, "true").exit_code, 255);
  ASSERT_TRUE(host->set_authorized_keys({later.public_text}));
  auto result = ssh_run(host->endpoint(), {.identity = later.private_path}, "true");
  EXPECT_TRUE(result.ok()) << result.describe() << host->log();
}

TEST(SshdHost, EveryExposedHostKeyPassesStrictChecking) {
  auto user_key = key();
  auto host = SshdHost::start({.authorized_keys = {user_key.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto stranger = SshdHost::start();
  ASSERT_TRUE(stranger) << stranger.error();

  struct Case {
    std::string key_type;
    std::string algorithm;
  };
  for (const auto& c : std::vector<Case>{{"ssh-ed25519", "ssh-ed25519"},
                                         {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
                                         {"ssh-rsa", "rsa-sha2-512"}}) {
    SCOPED_TRACE(c.key_type);
    Endpoint only_this = host->endpoint();
    std::string line = host->known_hosts_line(c.key_type);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.rfind("[127.0.0.1]:" + std::to_string(host->port()) + " " + c.key_type + " ", 0), 0u) << line;
    only_this.host_keys = {line.substr(line.find(' ') + 1)};
    SshLogin login{.identity = user_key.private_path, .options = {"HostKeyAlgorithms=" + c.algorithm}};
    auto trusted = ssh_run(only_this, login, "true");
    EXPECT_TRUE(trusted.ok()) << trusted.describe();

    // The same port presenting another server's key must be refused.
    Endpoint impostor = only_this;
    impostor.host_keys = {stranger->endpoint().known_hosts_line(c.key_type).substr(line.find(' ') + 1)};
    auto refused = ssh_run(impostor, login, "true");
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_NE(refused.err.find("Host key verification failed"), std::string::npos) << refused.err;
  }
}

TEST(SshdHost, OfferedMethodsFollowTheOptions) {
  struct Case {
    std::string name;
    SshdOptions options;
    std::vector<std::string> offered;
  };
  const std::vector<Case> cases{
      {"defaults", {}, {"publickey"}},
      {"password on", {.password_login = true}, {"publickey", "password"}},
      {"keyboard-interactive on", {.kbd_interactive = true}, {"publickey", "keyboard-interactive"}},
      {"public key off", {.password_login = true, .pubkey_login = false}, {"password"}},
      {"two factors", {.password_login = true, .authentication_methods = "publickey,password"}, {"publickey"}},
      {"extra lines win", {.password_login = true, .extra_config = {"PasswordAuthentication no"}}, {"publickey"}},
      {"match block at the end",
       {.extra_config = {"Match User nobody-here", "PubkeyAuthentication no"}},
       {"publickey"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SshdOptions options = c.options;
    options.shared_host_keys = true;
    auto host = SshdHost::start(options);
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(offered_auth_methods(host->endpoint()), c.offered) << host->log();
  }
}

TEST(SshdHost, CertificateSignedByTrustedCaLogsIn) {
  auto ca = key();
  auto user_key = key();
  auto host = SshdHost::start({.trusted_user_ca_keys = {ca.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto sign = run_command({"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "test", "-n", host->user(),
                           user_key.public_path.string()});
  ASSERT_TRUE(sign.ok()) << sign.describe();

  // ssh picks up id-cert.pub beside the private key.
  auto with_cert = ssh_run(host->endpoint(), {.identity = user_key.private_path}, "true");
  EXPECT_TRUE(with_cert.ok()) << with_cert.describe() << host->log();

  auto plain = key();
  EXPECT_EQ(ssh_run(host->endpoint(), {.identity = plain.private_path}, "true").exit_code, 255);
}

TEST(SshdHost, SftpTransfersFilesBothWays) {
  auto user_key = key();
  auto host = SshdHost::start({.authorized_keys = {user_key.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto local = TempDir::create();
  ASSERT_TRUE(local);
  std::string payload(100000, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_file(*local / "up", payload));
  auto remote = host->folder() / "remote-copy";
  auto batch = "put " + (*local / "up").string() + " " + remote.string() + "\n" + "get " + remote.string() + " " +
               (*local / "down").string() + "\n";
  auto result = sftp_batch(host->endpoint(), {.identity = user_key.private_path}, batch);
  ASSERT_TRUE(result.ok()) << result.describe() << host->log();
  EXPECT_EQ(read_file(remote).value_or(""), payload);
  EXPECT_EQ(read_file(*local / "down").value_or(""), payload);
}

TEST(SshdHost, SftpOffRefusesTheSubsystem) {
  auto user_key = key();
  auto host = SshdHost::start({.authorized_keys = {user_key.public_text}, .sftp = false});
  ASSERT_TRUE(host) << host.error();
  auto result = sftp_batch(host->endpoint(), {.identity = user_key.private_path}, "pwd\n");
  EXPECT_FALSE(result.ok()) << result.describe();
}

TEST(SshdHost, TcpForwardingFollowsTheOption) {
  auto user_key = key();
  for (bool forwarding : {true, false}) {
    SCOPED_TRACE(forwarding ? "forwarding on" : "forwarding off");
    auto host = SshdHost::start({.authorized_keys = {user_key.public_text}, .forwarding = forwarding});
    ASSERT_TRUE(host) << host.error();
    // A direct-tcpip channel back to the server's own port shows its banner.
    SshLogin login{.identity = user_key.private_path,
                   .arguments = {"-W", "127.0.0.1:" + std::to_string(host->port())}};
    auto result = ssh_run(host->endpoint(), login, "");
    if (forwarding) {
      EXPECT_TRUE(result.ok()) << result.describe() << host->log();
      EXPECT_EQ(result.out.rfind("SSH-2.0-OpenSSH", 0), 0u) << result.out;
    } else {
      EXPECT_EQ(result.exit_code, 255) << result.describe();
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST(SshdHost, ListensOnOtherLoopbackAddresses) {
  auto user_key = key();
  auto host = SshdHost::start({.listen_address = "127.0.0.2", .authorized_keys = {user_key.public_text}});
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->host(), "127.0.0.2");
  EXPECT_FALSE(accepts_connections("127.0.0.1", host->port()));
  auto result = ssh_run(host->endpoint(), {.identity = user_key.private_path}, "true");
  EXPECT_TRUE(result.ok()) << result.describe();

  EXPECT_FALSE(SshdHost::start({.listen_address = "10.1.2.3"}));
}

TEST(SshdHost, StopKillsServerAndSessionsAndRemovesItsFolder) {
  auto user_key = key();
  auto host = SshdHost::start({.authorized_keys = {user_key.public_text}});
  ASSERT_TRUE(host) << host.error();
  auto folder = host->folder();
  pid_t server = host->pid();

  // A session that would outlive the test if stop() only killed the listener.
  auto known_hosts = folder / "client_known_hosts";
  ASSERT_TRUE(write_file(known_hosts, host->endpoint().known_hosts()));
  auto client = Process::spawn({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                "UserKnownHostsFile=" + known_hosts.string(), "-o", "IdentitiesOnly=yes", "-i",
                                user_key.private_path.string(), "-p", std::to_string(host->port()),
                                host->user() + "@127.0.0.1", "sleep 60"});
  ASSERT_TRUE(client) << client.error();
  std::vector<pid_t> tree;
  ASSERT_TRUE(wait_until(
      [&] {
        tree = process_tree(server);
        return tree.size() >= 3;  // listener, connection, session shell
      },
      std::chrono::seconds(10)))
      << host->log();

  host->stop();
  for (pid_t pid : tree) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The client sees its connection closed.
  EXPECT_TRUE(wait_until([&] { return !client->running(); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace qor::test
