#include <gtest/gtest.h>

#include "qor/admin/posix_admin.hpp"

namespace qor {
namespace {

HostFacts debian() {
  return read_host_facts(
      "os=Linux\ntool.apt-get=/usr/bin/apt-get\ntool.apt=/usr/bin/apt\ntool.reboot=/usr/sbin/reboot\n"
      "tool.systemctl=/usr/bin/systemctl\ntool.visudo=/usr/sbin/visudo\ntool.useradd=/usr/sbin/useradd\n"
      "tool.userdel=/usr/sbin/userdel\ntool.usermod=/usr/sbin/usermod\ntool.sudo=/usr/bin/sudo\nsystemd=1\n");
}

TEST(AdminFactsTest, ReaderKeepsOnlyWhatTheHostReallyReported) {
  const HostFacts empty = read_host_facts("");
  EXPECT_EQ(empty.os, HostFacts::Os::other);
  EXPECT_EQ(check_admin_tools(empty, true), "the host did not say which system it runs");

  struct Case {
    std::string_view output;
    std::optional<std::string> refusal;
  } cases[] = {
      {"os=Darwin\n", "admin setup supports Linux and FreeBSD hosts, not Darwin"},
      {"os=linux\n", "admin setup supports Linux and FreeBSD hosts, not linux"},
      {"os=Linux\ntool.sudo=usr/bin/sudo\ntool.visudo=/usr/sbin/visudo\n", "sudo is not installed on this host"},
      {"os=Linux\ntool.sudo=/usr/bin/sudo\n", "visudo was not found, so a sudo rule cannot be checked here"},
      // A path that would write sudoers syntax into the rule is not a tool.
      {"os=Linux\ntool.sudo=/usr/bin/sudo\ntool.visudo=/usr/sbin/visudo, ALL\n",
       "visudo was not found, so a sudo rule cannot be checked here"},
      {"os=Linux\ntool.sudo=/usr/bin/sudo\ntool.visudo=/usr/sbin/visudo\ntool.usermod=/usr/sbin/usermod\n",
       "no tool to add users was found (useradd, adduser or pw)"},
      {"os=Linux\ntool.sudo=/usr/bin/sudo\ntool.visudo=/usr/sbin/visudo\ntool.useradd=/usr/sbin/useradd\n",
       "no tool to turn off the user's password was found"},
      {"os=Linux\r\ntool.sudo=/usr/bin/sudo\r\ntool.visudo=/usr/sbin/visudo\ntool.useradd=/u/useradd\n"
       "tool.usermod=/u/usermod\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_admin_tools(read_host_facts(c.output), true), c.refusal) << c.output;

  const HostFacts f = read_host_facts(
      "os=Linux\ntool.pkg=/usr/sbin/pkg\ntool.pw=/usr/sbin/pw\ntool.apt=/usr/bin/apt\ntool.apt=/x/apt\n"
      "user.uid=+1000\nsystemd=1\nsystemd=0\nsudo_rs=yes\nbusybox.adduser=1\ntool.rel=bin/x\n");
  EXPECT_EQ(f.tools, (std::map<std::string, std::string>{{"apt", "/x/apt"}}));
  ASSERT_TRUE(f.host_user);
  EXPECT_EQ(*f.host_user, (HostFacts::User{1000, ""}));
  EXPECT_FALSE(f.systemd);
  EXPECT_FALSE(f.sudo_rs);
  EXPECT_EQ(f.busybox, std::vector<std::string>{"adduser"});
  EXPECT_FALSE(read_host_facts("user.home=/home/x\nuser.uid=4294967296\n").host_user);
  EXPECT_EQ(*read_host_facts("user.uid=7\nuser.home=/h\nuser.mark=1\n").host_user, (HostFacts::User{7, "/h", true}));
  EXPECT_FALSE(read_host_facts("user.uid=7\nuser.mark=0\n").host_user->marked);
}

TEST(AdminFactsTest, ToolChoicesOnBusyboxAndFreeBsd) {
  const HostFacts busy = read_host_facts(
      "os=Linux\ntool.adduser=/bin/adduser\ntool.usermod=/bin/usermod\ntool.chpasswd=/bin/chpasswd\n"
      "busybox.adduser=1\nbusybox.usermod=1\ntool.sudo=/bin/sudo\ntool.visudo=/bin/visudo\n");
  EXPECT_EQ(add_user_command(busy), "'/bin/adduser' -D -s /bin/sh -g 'Qorvane created this user.' \"$u\"");
  EXPECT_EQ(lock_password_command(busy), "printf '%s:*\\n' \"$u\" | '/bin/chpasswd' -e");
  HostFacts no_busy_adduser = busy;
  no_busy_adduser.busybox = {"usermod"};
  EXPECT_EQ(check_admin_tools(no_busy_adduser, true), "no tool to add users was found (useradd, adduser or pw)");
  EXPECT_EQ(check_admin_tools(no_busy_adduser, false), std::nullopt);

  const HostFacts bsd = read_host_facts(
      "os=FreeBSD\ntool.pkg=/usr/sbin/pkg\ntool.freebsd-update=/usr/sbin/freebsd-update\ntool.reboot=/sbin/reboot\n"
      "tool.shutdown=/sbin/shutdown\ntool.pw=/usr/sbin/pw\n");
  EXPECT_EQ(remove_user_command(bsd), "'/usr/sbin/pw' userdel -n \"$u\" -r");
  EXPECT_EQ(sudo_rule_path(bsd, "alice"), "/usr/local/etc/sudoers.d/90-qor-alice");
  EXPECT_EQ(restricted_rule_commands(bsd),
            (RestrictedCommands{{"/usr/sbin/pkg", "/usr/sbin/freebsd-update"}, {"/sbin/reboot", "/sbin/shutdown -r now"}, {}}));
  EXPECT_EQ(restricted_rule_commands(debian()),
            (RestrictedCommands{{"/usr/bin/apt-get", "/usr/bin/apt"},
                                {"/usr/sbin/reboot", "/usr/bin/systemctl reboot"},
                                {"/usr/bin/systemctl --failed", "/usr/bin/systemctl is-system-running"}}));
}

TEST(AdminRuleTest, RuleTextsByteForByte) {
  EXPECT_EQ(sudo_alias_base("web-admin_2"), "QOR_WEB_ADMIN_2");
  EXPECT_EQ(sudo_alias_base("qor-ops"), "QOR_OPS");
  EXPECT_EQ(*sudo_rule_text("alice", true, debian(), true),
            "# Qorvane admin account \"alice\": full rule.\n"
            "# Passwordless sudo for every command: whoever holds this account's key is root here.\n"
            "# The account logs in with a key. Qorvane created this user.\n"
            "# Delete this file to take these rights away.\n"
            "Defaults:alice !requiretty\n"
            "alice ALL=(ALL:ALL) NOPASSWD: ALL\n");
  EXPECT_EQ(*sudo_rule_text("alice", false, debian(), false),
            "# Qorvane admin account \"alice\": restricted rule.\n"
            "# Passwordless sudo only for package updates, reboot and service status.\n"
            "# The account logs in with a key.\n"
            "# Delete this file to take these rights away.\n"
            "Defaults:alice !requiretty\n"
            "Defaults:alice env_keep += \"DEBIAN_FRONTEND NEEDRESTART_MODE APT_LISTCHANGES_FRONTEND\"\n"
            "Cmnd_Alias QOR_ALICE_PKG = /usr/bin/apt-get, /usr/bin/apt\n"
            "Cmnd_Alias QOR_ALICE_REBOOT = /usr/sbin/reboot, /usr/bin/systemctl reboot\n"
            "Cmnd_Alias QOR_ALICE_STATUS = /usr/bin/systemctl --failed, /usr/bin/systemctl is-system-running\n"
            "alice ALL=(root) NOPASSWD: QOR_ALICE_PKG, QOR_ALICE_REBOOT, QOR_ALICE_STATUS\n");
  HostFacts rs = read_host_facts("os=Linux\nsudo_rs=1\ntool.rc-status=/sbin/rc-status\ntool.dnf=/usr/bin/dnf\n");
  rs.tools.erase("dnf");
  const std::string only_status = *sudo_rule_text("bob", false, rs, true);
  EXPECT_EQ(only_status.find("requiretty"), std::string::npos);
  EXPECT_NE(only_status.find("Cmnd_Alias QOR_BOB_STATUS = /sbin/rc-status\nbob ALL=(root) NOPASSWD: QOR_BOB_STATUS\n"),
            std::string::npos);
  EXPECT_EQ(sudo_rule_text("bob", false, read_host_facts("os=Linux\n"), true),
            tl::unexpected(std::string("no package manager, reboot or service status command was found to allow")));
  const std::string dnf = *sudo_rule_text("bob", false, read_host_facts("os=Linux\ntool.dnf=/usr/bin/dnf\n"), true);
  EXPECT_EQ(dnf.find("env_keep"), std::string::npos);
}

TEST(AdminPlanTest, StepsFollowTheUserAndTheRule) {
  using K = AdminSetupStep::Kind;
  auto kinds = [](const std::vector<AdminSetupStep>& steps) {
    std::vector<K> out;
    for (const auto& s : steps) out.push_back(s.kind);
    return out;
  };
  const auto fresh = *posix_admin_plan(debian(), {"alice", std::string(kPreviewKeyLine), std::nullopt, true, true, true});
  EXPECT_EQ(kinds(fresh), (std::vector<K>{K::check, K::create_user, K::lock_password, K::install_key, K::install_rule,
                                           K::verify_login}));
  EXPECT_EQ(fresh[4].title, "Check the sudo rule with visudo and install it as /etc/sudoers.d/90-qor-alice");
  EXPECT_EQ(fresh[5].runner, "adminUser");
  EXPECT_NE(fresh[3].command.find("\nblob='<the new key'\\''s data>'\n"), std::string::npos);
  const auto taken = *posix_admin_plan(debian(), {"alice", "ssh-ed25519 AAAAC3x me", std::nullopt, true, false, true});
  EXPECT_EQ(kinds(taken), (std::vector<K>{K::check, K::lock_password, K::install_key, K::install_rule, K::verify_login}));
  EXPECT_NE(taken[2].command.find("\nblob='AAAAC3x'\n"), std::string::npos);
  const auto existing = *posix_admin_plan(debian(), {"alice", "AAAA", std::string("x\n"), false, false, false});
  EXPECT_EQ(existing.size(), 4u);
  EXPECT_NE(existing[1].command.find("\nblob='AAAA'\n"), std::string::npos);
  EXPECT_NE(existing[2].command.find("printf %s 'x\n' > \"$t\""), std::string::npos);
  EXPECT_EQ(sudoers_dropin_check_script(debian(), "alice"),
            "m=\n"
            "for c in '/etc/sudoers' '/usr/etc/sudoers'; do [ -f \"$c\" ] && { m=$c; break; }; done\n"
            "[ -n \"$m\" ] || { echo 'the sudoers file was not found' >&2; exit 20; }\n"
            "grep -Eq '^[[:space:]]*[@#]includedir[[:space:]]+/etc/sudoers\\.d/?[[:space:]]*$' \"$m\" || { echo \"$m "
            "does not read /etc/sudoers.d\" >&2; exit 21; }\n"
            "[ -d '/etc/sudoers.d' ] || { echo '/etc/sudoers.d does not exist' >&2; exit 22; }\n"
            "f='/etc/sudoers.d/90-qor-alice'\n"
            "if [ -f \"$f\" ]; then echo '---qor-existing---'; cat \"$f\"; fi\n"
            "true");
}

TEST(AdminReadersTest, EarlierRuleAndSudoTest) {
  EXPECT_EQ(read_existing_rule("nothing"), std::nullopt);
  EXPECT_EQ(read_existing_rule("---qor-existing---\n"), "");
  EXPECT_EQ(read_existing_rule("---qor-existing---\nrule"), "rule");
  struct Case {
    std::string_view output;
    SudoTestOutput read;
  } cases[] = {
      {"qor-sudo-true=refused\n---qor-list---\nQOR_A_PKG\nqor-list-status=1\n", {false, false, "QOR_A_PKG"}},
      {" qor-sudo-true=allowed \n---qor-list---\nx\nqor-list-status= 0 \n", {true, true, "x"}},
      {"---qor-list---\nqor-list-status=0 seen\nqor-list-status=0", {false, true, "qor-list-status=0 seen"}},
      {"no markers", {false, false, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_sudo_test_output(c.output), c.read) << c.output;

  const RestrictedCommands apt{{"/usr/bin/apt-get"}, {}, {}};
  EXPECT_EQ(judge_sudo_test({false, true, ""}, true, "bob", apt).error(),
            "bob logged in with the key, but sudo without a password was refused");
  EXPECT_EQ(*judge_sudo_test({true, false, ""}, true, "bob", apt), "sudo works without a password");
  EXPECT_FALSE(judge_sudo_test({true, true, "QOR_BOB_PKG"}, false, "bob", apt));
  EXPECT_EQ(*judge_sudo_test({false, true, "(root) NOPASSWD: /usr/bin/apt-get"}, false, "bob", apt),
            "sudo lists the restricted rule and refuses other commands");
  EXPECT_EQ(judge_sudo_test({false, true, "\n  \n" + std::string(500, 'z')}, false, "bob", apt).error(),
            "bob logged in with the key, but sudo does not list the new rule: " + std::string(200, 'z'));
  EXPECT_TRUE(is_own_created_user(std::string("# x Qorvane created this user. y")));
  for (const std::optional<std::string>& no : {std::optional<std::string>(), std::optional<std::string>("Qorvane created this user"),
                                               std::optional<std::string>("qorvane created this user.")})
    EXPECT_FALSE(is_own_created_user(no));
}

TEST(AdminUndoTest, UndoScriptParts) {
  AdminUndo undo;
  undo.rule_before = AdminUndo::RuleBefore::created;
  undo.installed_key_blob = "AAAA";
  const std::string s = admin_undo_script(debian(), "alice", undo);
  EXPECT_TRUE(s.starts_with("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nu='alice'\nfail=0\n"
                            "rm -f '/etc/sudoers.d/90-qor-alice' || { echo 'could not remove the sudo rule' >&2; fail=1; }\n"
                            "blob='AAAA'\n"));
  EXPECT_NE(s.find("sudo -n -H -u \"$u\" /bin/sh -c"), std::string::npos) << "the key comes out as the user";
  EXPECT_TRUE(s.ends_with("exit $fail"));
  undo.rule_before = AdminUndo::RuleBefore::replaced;
  undo.rule_before_text = "old\n";
  undo.user_created = true;
  const std::string r = admin_undo_script(read_host_facts("os=Linux\n"), "alice", undo);
  EXPECT_NE(r.find("( " + sudo_rule_install_script(read_host_facts("os=Linux\n"), "alice", "old\n") + " ) >/dev/null"),
            std::string::npos);
  EXPECT_EQ(r.find("blob="), std::string::npos) << "the key goes with the created user";
  EXPECT_NE(r.find("no tool to remove the user $u was found"), std::string::npos);
  EXPECT_NE(r.find("*'Qorvane created this user.'*) mine=1"), std::string::npos);
}

TEST(AdminRedactTest, SecretsAndPrivateKeys) {
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  EXPECT_EQ(redact_shown_text("a hunter2x b hunter", {"hunter", ""}), "a hunter2x b " + mask);
  EXPECT_EQ(redact_shown_text("xpassword1y", {"password1"}), "x" + mask + "y");
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3B\n-----END OPENSSH PRIVATE KEY-----";
  EXPECT_EQ(redact_shown_text("x " + cert + key + " y", {}), "x <private key hidden> y");
  EXPECT_EQ(redact_shown_text(cert, {}), cert);
  EXPECT_EQ(redact_shown_text("a -----BEGIN RSA PRIVATE KEY-----\nzz", {}), "a <private key hidden>");
}

}  // namespace
}  // namespace qor
