// The setup's scripts as root on a real sandbox host: the user tools,
// sudo and visudo of a Debian system, run the way the apply runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qor/admin/posix_admin.hpp"
#include "qor/remote/sudo.hpp"
#include "support/sandbox_host.hpp"

namespace qor::test {
namespace {

constexpr std::string_view kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIQorAdminTestKey qor-admin";

class AdminScriptsSandboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SandboxHost::unavailable_reason()) return;
    auto started = SandboxHost::start();
    if (started) host_ = new SandboxHost(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_NE(host_, nullptr) << "the sandbox did not start";
  }

  static CommandResult root(const std::string& script) { return host_->run(script); }
  static CommandResult as(const std::string& user, const std::string& script) {
    return host_->run("su -s /bin/sh " + shell_quote(user) + " -c " + shell_quote(script));
  }
  static HostFacts facts(const std::string& user) {
    const CommandResult read = as("nobody", host_facts_script(user));
    EXPECT_TRUE(read.ok()) << read.describe();
    return read_host_facts(read.out);
  }
  // The state the undo must put back, compared whole.
  static std::string snapshot() {
    return root("cat /etc/passwd /etc/group; ls -la --time-style=+ /etc/sudoers.d; cat /etc/sudoers.d/* 2>/dev/null; "
                "for h in /home/*; do ls -la --time-style=+ \"$h\" \"$h/.ssh\" 2>/dev/null; cat \"$h/.ssh/authorized_keys\" "
                "2>/dev/null; done")
        .out;
  }

  // Runs every root step of the plan, as the apply does, and returns the
  // undo record that the outputs leave.
  static AdminUndo apply(const HostFacts& f, const std::vector<AdminSetupStep>& steps, int* failed_status) {
    AdminUndo undo;
    *failed_status = 0;
    for (const auto& step : steps) {
      if (step.runner != "root") continue;
      const CommandResult r = root(step.command);
      using K = AdminSetupStep::Kind;
      if (step.kind == K::check) {
        if (auto before = read_existing_rule(r.out)) {
          undo.rule_before = AdminUndo::RuleBefore::replaced;
          undo.rule_before_text = *before;
        }
      }
      if (step.kind == K::create_user && (r.exit_code == 0 || r.exit_code == 31)) undo.user_created = true;
      if (step.kind == K::install_key && r.out.find("added") != std::string::npos)
        undo.installed_key_blob = admin_key_data(kKey);
      if (step.kind == K::install_rule && undo.rule_before == AdminUndo::RuleBefore::untouched &&
          r.out.find("unchanged") == std::string::npos && r.exit_code != 50 && r.exit_code != 51)
        undo.rule_before = AdminUndo::RuleBefore::created;
      if (!r.ok()) {
        *failed_status = r.exit_code;
        return undo;
      }
    }
    (void)f;
    return undo;
  }

  static SandboxHost* host_;
};
SandboxHost* AdminScriptsSandboxTest::host_ = nullptr;

// Both rules on a new user: the rule file is 0440 root-owned and passes
// visudo, the user's key is in place, and sudo -n allows exactly what the
// rule says, as the self-test judges.
TEST_F(AdminScriptsSandboxTest, FullAndRestrictedRulesDoWhatTheySay) {
  for (const bool full : {true, false}) {
    const std::string user = full ? "qfull" : "qlimited";
    const HostFacts f = facts(user);
    ASSERT_EQ(check_admin_tools(f, true), std::nullopt);
    ASSERT_FALSE(f.host_user);
    auto plan = posix_admin_plan(f, {user, std::string(kKey), std::nullopt, full, true, true});
    ASSERT_TRUE(plan) << plan.error();
    int failed = 0;
    apply(f, *plan, &failed);
    ASSERT_EQ(failed, 0);
    const std::string path = sudo_rule_path(f, user);
    EXPECT_EQ(root("stat -c '%a %U %G' " + path).out, "440 root root\n");
    EXPECT_TRUE(root("visudo -c").ok());
    EXPECT_EQ(root("stat -c '%a %U' /home/" + user + "/.ssh /home/" + user + "/.ssh/authorized_keys").out,
              "700 " + user + "\n600 " + user + "\n");
    EXPECT_EQ(*host_->read_file("/home/" + user + "/.ssh/authorized_keys"), std::string(kKey) + "\n");
    EXPECT_EQ(root("getent shadow " + user + " | cut -d: -f2").out, "*\n");

    const CommandResult test = as(user, std::string(sudo_test_script()));
    auto judged = judge_sudo_test(read_sudo_test_output(test.out), full, user, restricted_rule_commands(f));
    EXPECT_TRUE(judged) << judged.error() << "\n" << test.describe();
    EXPECT_EQ(as(user, "sudo -n true").ok(), full);
    if (!full) {
      // Exactly the listed commands: the status query runs, a shell does not.
      EXPECT_TRUE(as(user, "sudo -n -l /usr/bin/apt-get update").ok()) << as(user, "sudo -n -l").describe();
      EXPECT_FALSE(as(user, "sudo -n /bin/sh -c true").ok());
    }
    // Running the rule step again leaves the file alone.
    EXPECT_EQ(root((*plan)[4].command).out, "unchanged\n");
  }
}

// badRule: visudo refuses the text before anything is replaced; the undo
// of what the earlier steps did leaves the host as it was, compared whole.
TEST_F(AdminScriptsSandboxTest, RefusedRuleIsUndoneWhole) {
  const std::string before = snapshot();
  const HostFacts f = facts("qbad");
  std::string rule = *sudo_rule_text("qbad", true, f, true) + "this line is not valid sudoers syntax\n";
  auto plan = posix_admin_plan(f, {"qbad", std::string(kKey), rule, true, true, true});
  ASSERT_TRUE(plan);
  int failed = 0;
  const AdminUndo undo = apply(f, *plan, &failed);
  EXPECT_EQ(failed, 51);
  EXPECT_TRUE(undo.user_created);
  const CommandResult undone = root(admin_undo_script(f, "qbad", undo));
  EXPECT_TRUE(undone.ok()) << undone.describe();
  EXPECT_EQ(snapshot(), before);
}

// A user that appeared with the same name, not made by this program, is
// never deleted by an undo that believes it created the user.
TEST_F(AdminScriptsSandboxTest, UndoDeletesOnlyAUserItMade) {
  ASSERT_TRUE(host_->add_user("qother", ""));
  AdminUndo undo;
  undo.user_created = true;
  const HostFacts f = facts("qother");
  ASSERT_TRUE(f.host_user);
  EXPECT_FALSE(f.host_user->marked);
  EXPECT_TRUE(root(admin_undo_script(f, "qother", undo)).ok());
  EXPECT_TRUE(root("id qother").ok());
  // One it made goes, home folder and all; the facts know it by its comment.
  auto plan = posix_admin_plan(facts("qmine"), {"qmine", std::string(kKey), std::nullopt, true, true, true});
  ASSERT_TRUE(root((*plan)[1].command).ok());
  const HostFacts made = facts("qmine");
  ASSERT_TRUE(made.host_user);
  EXPECT_TRUE(made.host_user->marked);
  EXPECT_TRUE(root(admin_undo_script(f, "qmine", undo)).ok());
  EXPECT_FALSE(root("id qmine").ok());
  EXPECT_FALSE(root("test -e /home/qmine").ok());
}

// An existing user plants links in its own home: the key step refuses a
// linked authorized_keys, and the undo's temporary file, linked to a root
// file, is written as the user, so nothing outside the home changes.
TEST_F(AdminScriptsSandboxTest, PlantedLinksChangeNothingOutsideTheHome) {
  ASSERT_TRUE(host_->add_user("qplant", ""));
  ASSERT_TRUE(host_->write_file("/etc/qor-victim", "root's own\n", "0644"));
  ASSERT_TRUE(as("qplant", "mkdir -m 700 ~/.ssh && ln -s /etc/qor-victim ~/.ssh/authorized_keys").ok());
  const HostFacts f = facts("qplant");
  ASSERT_TRUE(f.host_user);
  auto plan = posix_admin_plan(f, {"qplant", std::string(kKey), std::nullopt, false, false, false});
  ASSERT_TRUE(plan);
  const CommandResult key = root((*plan)[1].command);
  EXPECT_EQ(key.exit_code, 42) << key.describe();

  ASSERT_TRUE(as("qplant", "rm ~/.ssh/authorized_keys && echo 'ssh-ed25519 AAAAC3other old' > ~/.ssh/authorized_keys")
                  .ok());
  ASSERT_TRUE(root((*plan)[1].command).ok());
  ASSERT_TRUE(as("qplant", "ln -s /etc/qor-victim ~/.ssh/authorized_keys.qor-tmp").ok());
  AdminUndo undo;
  undo.installed_key_blob = admin_key_data(kKey);
  const CommandResult undone = root(admin_undo_script(f, "qplant", undo));
  EXPECT_TRUE(undone.ok()) << undone.describe();
  EXPECT_EQ(*host_->read_file("/home/qplant/.ssh/authorized_keys"), "ssh-ed25519 AAAAC3other old\n");
  EXPECT_EQ(*host_->read_file("/etc/qor-victim"), "root's own\n");
  EXPECT_EQ(root("stat -c '%U' /etc/qor-victim").out, "root\n");
}

// The undo takes out only the lines whose key data field is the installed
// key's. Another key whose comment or option values hold that key data
// stays, or its owner would be locked out.
TEST_F(AdminScriptsSandboxTest, UndoRemovesOnlyTheInstalledKeysLines) {
  ASSERT_TRUE(host_->add_user("qkeep", ""));
  const std::string blob = admin_key_data(kKey);
  struct Line {
    std::string text;
    bool removed;
  };
  const std::vector<Line> lines = {
      {"ssh-ed25519 AAAAC3other " + blob, false},
      {"command=\"echo " + blob + "\",from=\"10.0.0.1\" ssh-ed25519 AAAAC3third c", false},
      {"environment=\"K=" + blob + "\" ssh-ed25519 AAAAC3fourth", false},
      {"ssh-rsa AAAAB3fifth " + blob, false},
      {"# the old key " + blob, false},
      {"command=\"never ends ssh-ed25519 " + blob, false},
      {std::string(kKey), true},
      {"restrict,command=\"echo \\\" two words\" ssh-ed25519 " + blob + " qor-admin", true},
      {"  ssh-ed25519-cert-v01@openssh.com " + blob, true},
      {"ssh-ed25519 " + blob + "\r", true},
  };
  std::string file;
  std::string kept;
  for (const Line& line : lines) {
    file += line.text + "\n";
    if (!line.removed) kept += line.text + "\n";
  }
  ASSERT_TRUE(as("qkeep", "mkdir -m 700 ~/.ssh && printf '%s' " + shell_quote(file) + " > ~/.ssh/authorized_keys").ok());
  const HostFacts f = facts("qkeep");
  ASSERT_TRUE(f.host_user);
  AdminUndo undo;
  undo.installed_key_blob = blob;
  const CommandResult undone = root(admin_undo_script(f, "qkeep", undo));
  EXPECT_TRUE(undone.ok()) << undone.describe();
  EXPECT_EQ(*host_->read_file("/home/qkeep/.ssh/authorized_keys"), kept);
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// The key step's "already there" reads lines as the undo does: only a line
// whose key data field is the new key's counts. Another key whose comment or
// options hold the key data, or a comment line, would otherwise pass for it,
// the key would not be added and the login with it would fail.
TEST_F(AdminScriptsSandboxTest, KeyStepAddsTheKeyUnlessALineHoldsItAsItsKey) {
  ASSERT_TRUE(host_->add_user("qpresent", ""));
  ASSERT_TRUE(as("qpresent", "mkdir -m 700 ~/.ssh").ok());
  const std::string blob = admin_key_data(kKey);
  struct Case {
    std::string existing;
    bool added;
  };
  const Case cases[] = {
      {"ssh-ed25519 AAAAC3other " + blob + "\n", true},
      {"command=\"echo " + blob + "\" ssh-ed25519 AAAAC3other c\n", true},
      {"# the old key " + blob + "\n", true},
      {"ssh-ed25519 " + blob + " another comment\n", false},
      {"restrict ssh-ed25519 " + blob + "\r\n", false},
  };
  const HostFacts f = facts("qpresent");
  ASSERT_TRUE(f.host_user);
  auto plan = posix_admin_plan(f, {"qpresent", std::string(kKey), std::nullopt, false, false, false});
  ASSERT_TRUE(plan) << plan.error();
  const auto step = std::find_if(plan->begin(), plan->end(),
                                 [](const AdminSetupStep& s) { return s.kind == AdminSetupStep::Kind::install_key; });
  ASSERT_NE(step, plan->end());
  for (const Case& c : cases) {
    ASSERT_TRUE(as("qpresent", "printf '%s' " + shell_quote(c.existing) + " > ~/.ssh/authorized_keys").ok());
    const CommandResult r = root(step->command);
    ASSERT_TRUE(r.ok()) << c.existing << r.describe();
    EXPECT_EQ(r.out, c.added ? "added\n" : "present\n") << c.existing;
    EXPECT_EQ(*host_->read_file("/home/qpresent/.ssh/authorized_keys"),
              c.added ? c.existing + std::string(kKey) + "\n" : c.existing)
        << c.existing;
  }
}

}  // namespace
}  // namespace qor::test
