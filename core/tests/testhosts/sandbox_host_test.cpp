#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "support/ssh_client.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {
namespace {

bool host_mount_table_mentions(const std::string& word) {
  return read_file("/proc/self/mountinfo").value_or("").find(word) != std::string::npos;
}

class SandboxHostTest : public ::testing::Test {
 protected:
  void SetUp() override { QOR_SKIP_WITHOUT_SANDBOX(); }
};

TEST_F(SandboxHostTest, ChangesStayInsideAndStopLeavesNothing) {
  auto sandbox = SandboxHost::start();
  ASSERT_TRUE(sandbox) << sandbox.error();
  const std::string user = "qorsbx" + std::to_string(sandbox->port());
  const std::string marker = "/etc/qor-sandbox-marker-" + std::to_string(sandbox->port());

  ASSERT_TRUE(sandbox->add_user(user, "secret"));
  ASSERT_TRUE(sandbox->write_file(marker, "inside\n"));
  EXPECT_EQ(sandbox->read_file(marker).value_or(""), "inside\n");
  auto id = sandbox->run("id -un " + user + " && test -d /home/" + user);
  EXPECT_TRUE(id.ok()) << id.describe();
  EXPECT_EQ(id.out, user + "\n");

  char machine_name[256] = {};
  ::gethostname(machine_name, sizeof machine_name - 1);
  auto renamed = sandbox->run("hostname qor-sandbox-name && hostname");
  EXPECT_EQ(renamed.out, "qor-sandbox-name\n") << renamed.describe();

  // Nothing of it reached the machine.
  char name_now[256] = {};
  ::gethostname(name_now, sizeof name_now - 1);
  EXPECT_STREQ(name_now, machine_name);
  if (std::string(name_now) != machine_name) ::sethostname(machine_name, std::strlen(machine_name));
  EXPECT_EQ(::getpwnam(user.c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("/home/" + user));
  EXPECT_FALSE(host_mount_table_mentions("qor-sandbox"));

  // The sandbox has its own PID namespace, /run and /tmp.
  auto inside = sandbox->run("echo $$; ls /run; ls -A /tmp | wc -l");
  EXPECT_TRUE(inside.ok()) << inside.describe();
  EXPECT_EQ(inside.out.substr(inside.out.find('\n') + 1), "lock\nsshd\nsshd.pid\n0\n");

  // A command still running when the sandbox stops dies with it.
  auto sleeper = Process::spawn({"nsenter", "--target", std::to_string(sandbox->sshd_pid()), "--mount", "--pid",
                                 "--", "sleep", "60"});
  ASSERT_TRUE(sleeper) << sleeper.error();
  std::vector<pid_t> tree;
  ASSERT_TRUE(wait_until(
      [&] {
        tree = process_tree(sleeper->pid());
        return tree.size() >= 2;
      },
      std::chrono::seconds(5)));
  auto sandbox_tree = process_tree(sandbox->sshd_pid());
  sandbox->stop();
  for (pid_t pid : sandbox_tree) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_TRUE(wait_until([&] { return process_gone(tree[1]); }, std::chrono::seconds(60)));
  EXPECT_TRUE(wait_until([&] { return !sleeper->running(); }, std::chrono::seconds(60)));
  EXPECT_EQ(::getpwnam(user.c_str()), nullptr);
}

TEST_F(SandboxHostTest, PasswordLoginForACreatedUser) {
  auto sandbox = SandboxHost::start({.password_login = true});
  ASSERT_TRUE(sandbox) << sandbox.error();
  ASSERT_TRUE(sandbox->add_user("alice", "right horse"));
  struct Case {
    std::string password;
    int exit_code;
  };
  for (const auto& c : std::vector<Case>{{"right horse", 0}, {"wrong horse", 255}}) {
    SCOPED_TRACE(c.password);
    auto result = ssh_run(sandbox->endpoint("alice"),
                          {.password = c.password, .options = {"PreferredAuthentications=password"}}, "id -un");
    EXPECT_EQ(result.exit_code, c.exit_code) << result.describe() << sandbox->log();
    EXPECT_EQ(result.out, c.exit_code == 0 ? "alice\n" : "");
  }
}

TEST_F(SandboxHostTest, KeyboardInteractiveGoesThroughPam) {
  auto sandbox = SandboxHost::start({.kbd_interactive = true});
  ASSERT_TRUE(sandbox) << sandbox.error();
  ASSERT_TRUE(sandbox->add_user("kim", "pam pass"));
  EXPECT_EQ(offered_auth_methods(sandbox->endpoint("kim")),
            (std::vector<std::string>{"publickey", "keyboard-interactive"}));
  for (auto [password, exit_code] : std::vector<std::pair<std::string, int>>{{"pam pass", 0}, {"not it", 255}}) {
    auto result = ssh_run(sandbox->endpoint("kim"),
                          {.password = password, .options = {"PreferredAuthentications=keyboard-interactive"}},
                          "id -un");
    EXPECT_EQ(result.exit_code, exit_code) << result.describe() << sandbox->log();
  }
}

TEST_F(SandboxHostTest, SudoWithAndWithoutPassword) {
  auto sandbox = SandboxHost::start({.password_login = true});
  ASSERT_TRUE(sandbox) << sandbox.error();
  ASSERT_TRUE(sandbox->add_user("bob", "bob pw"));
  ASSERT_TRUE(sandbox->add_user("carol", "carol pw"));
  ASSERT_TRUE(sandbox->add_user("dan", "dan pw"));
  ASSERT_TRUE(sandbox->allow_sudo("bob", false));
  ASSERT_TRUE(sandbox->allow_sudo("carol", true));

  struct Case {
    std::string user;
    std::string command;
    std::string input;
    int exit_code;
    std::string out;
  };
  const std::vector<Case> cases{
      {"bob", "sudo -n id -u", "", 0, "0\n"},
      {"carol", "sudo -n id -u", "", 1, ""},
      {"carol", "sudo -S -p '' id -u", "carol pw\n", 0, "0\n"},
      {"carol", "sudo -S -p '' id -u", "bob pw\n", 1, ""},
      {"dan", "sudo -S -p '' id -u", "dan pw\n", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + ": " + c.command + " <<< " + c.input);
    auto password = c.user + " pw";
    auto result = ssh_run(sandbox->endpoint(c.user),
                          {.password = password, .options = {"PreferredAuthentications=password"}, .input = c.input},
                          c.command);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.describe();
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(SandboxHostTest, KeysForRootAndCreatedUsersAndSftp) {
  auto root_key = make_key();
  auto user_key = make_key({.type = "rsa"});
  ASSERT_TRUE(root_key && user_key);
  auto sandbox = SandboxHost::start({.authorized_keys = {root_key->public_text}});
  ASSERT_TRUE(sandbox) << sandbox.error();
  ASSERT_TRUE(sandbox->add_user("erin", ""));
  ASSERT_TRUE(sandbox->authorize_key("erin", user_key->public_text));

  auto as_root = ssh_run(sandbox->endpoint(), {.identity = root_key->private_path}, "id -u");
  EXPECT_TRUE(as_root.ok()) << as_root.describe() << sandbox->log();
  EXPECT_EQ(as_root.out, "0\n");
  EXPECT_EQ(ssh_run(sandbox->endpoint("erin"), {.identity = root_key->private_path}, "true").exit_code, 255);

  auto sftp = sftp_batch(sandbox->endpoint("erin"), {.identity = user_key->private_path}, "mkdir uploads\n");
  EXPECT_TRUE(sftp.ok()) << sftp.describe() << sandbox->log();
  auto owner = sandbox->run("stat -c %U /home/erin/uploads");
  EXPECT_EQ(owner.out, "erin\n") << owner.describe();
}

TEST_F(SandboxHostTest, ReloadAppliesDropInsAndRefusesABrokenConfiguration) {
  auto sandbox = SandboxHost::start({.password_login = true});
  ASSERT_TRUE(sandbox) << sandbox.error();
  EXPECT_EQ(offered_auth_methods(sandbox->endpoint()), (std::vector<std::string>{"publickey", "password"}));

  ASSERT_TRUE(sandbox->write_file("/etc/ssh/sshd_config.d/10-keys-only.conf", "PasswordAuthentication no\n"));
  auto reloaded = sandbox->reload_sshd();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(offered_auth_methods(sandbox->endpoint()), (std::vector<std::string>{"publickey"}));

  ASSERT_TRUE(sandbox->write_file("/etc/ssh/sshd_config.d/20-broken.conf", "NoSuchOption yes\n"));
  EXPECT_FALSE(sandbox->reload_sshd());
  EXPECT_EQ(offered_auth_methods(sandbox->endpoint()), (std::vector<std::string>{"publickey"}));
}

TEST_F(SandboxHostTest, SeveralSandboxesSideBySide) {
  auto key = make_key();
  ASSERT_TRUE(key);
  auto first = SandboxHost::start({.listen_address = "127.0.0.2", .authorized_keys = {key->public_text}});
  ASSERT_TRUE(first) << first.error();
  auto second = SandboxHost::start({.listen_address = "127.0.0.3", .authorized_keys = {key->public_text}});
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(first->add_user("only-first", ""));

  EXPECT_TRUE(first->run("id only-first").ok());
  EXPECT_FALSE(second->run("id only-first").ok());
  for (const auto* sandbox : {&*first, &*second}) {
    auto result = ssh_run(sandbox->endpoint(), {.identity = key->private_path}, "getent passwd only-first | wc -l");
    EXPECT_TRUE(result.ok()) << result.describe() << sandbox->log();
    EXPECT_EQ(result.out, sandbox == &*first ? "1\n" : "0\n");
  }
}

}  // namespace
}  // namespace qor::test
