#include <gtest/gtest.h>

#include <algorithm>

#include "qor/winhost/admin_facts.hpp"
#include "qor/winhost/admin_scripts.hpp"

namespace qor {
namespace {

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WinHostScriptsTest, QuotingForPowerShell) {
  EXPECT_EQ(ps_quote("O'Brien"), "'O''Brien'");
  EXPECT_EQ(ps_quote("O\u2019Brien \u2018x\u201A\u201B"), "'O\u2019\u2019Brien \u2018\u2018x\u201A\u201A\u201B\u201B'");
  EXPECT_EQ(ps_quote(""), "''");
  EXPECT_EQ(ps_quote("$env:X `n \""), "'$env:X `n \"'");
}

TEST(WinHostScriptsTest, FixedTexts) {
  EXPECT_EQ(win_fail_prelude().size(), 104u);
  EXPECT_EQ(powershell_osc7_hook().size(), 614u);
  const std::string installer = powershell_osc7_hook_script();
  EXPECT_EQ(count_of(installer, "\n"), 28u) << "29 lines, no line feed after the last";
  EXPECT_NE(installer.back(), '\n');
  EXPECT_EQ(installer.substr(0, 104), win_fail_prelude());
  EXPECT_NE(installer.find("\n$marker='# Qorvane: report the working directory (OSC 7) for SFTP follow mode'\n"),
            std::string::npos);
  // The hook's own apostrophes are doubled inside the quoted literal.
  EXPECT_NE(installer.find("$hook='function global:__qor_osc7 { $l = "), std::string::npos);
  EXPECT_NE(installer.find("-eq ''FileSystem''"), std::string::npos);
  EXPECT_EQ(count_of(win_identity_probe(), "\n"), 4u);
  for (const auto& script : {win_admin_facts_script("bob"), win_create_user_script("bob"),
                             win_add_administrator_script("bob"), win_install_admin_key_script("ssh-ed25519 AAAA c"),
                             win_admin_rollback_script("bob", {"AAAA", true, true})}) {
    EXPECT_EQ(script.substr(0, 104), win_fail_prelude());
    EXPECT_EQ(script.find('\r'), std::string::npos) << "LF line ends only";
  }
}

// A user name with an apostrophe cannot break out of its literal anywhere.
TEST(WinHostScriptsTest, ValuesOnlyThroughQuoting) {
  const std::string hostile = "x'; Remove-Item C:\\ -Recurse; '";
  for (const auto& script : {win_admin_facts_script(hostile), win_create_user_script(hostile),
                             win_add_administrator_script(hostile)}) {
    EXPECT_NE(script.find("$u='x''; Remove-Item C:\\ -Recurse; '''\n"), std::string::npos) << script;
  }
  EXPECT_NE(win_install_admin_key_script("ssh-ed25519 AB'CD me").find("$blob='AB''CD'\n"), std::string::npos);
}

// Every character of the generated password equally likely: bytes at or
// above the largest multiple of 66 are drawn again, not folded in.
TEST(WinHostScriptsTest, PasswordDrawnWithoutBias) {
  const std::string script = win_create_user_script("bob");
  EXPECT_NE(script.find("if ($b[0] -lt 198) { $pw+=$chars[$b[0] % 66]; $n++ }"), std::string::npos);
  EXPECT_NE(script.find("$chars='ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%+-=?@_'"),
            std::string::npos);
  EXPECT_NE(script.find("Remove-Variable pw,b"), std::string::npos);
  EXPECT_NE(script.find("-Description 'Qorvane created this user.'"), std::string::npos);
}

TEST(WinHostScriptsTest, KeyData) {
  EXPECT_EQ(admin_key_data("ssh-ed25519 AAAAC3 me@host"), "AAAAC3");
  EXPECT_EQ(admin_key_data("  ssh-ed25519\tAAAAC3"), "AAAAC3");
  EXPECT_EQ(admin_key_data("AAAAC3"), "AAAAC3");
  EXPECT_EQ(admin_key_data(kPreviewKeyLine), kPreviewKeyData);
}

TEST(WinHostFactsTest, ParsesFactsAndRefuses) {
  const auto facts = parse_windows_admin_facts(
      "os=Windows\r\ncaption=Microsoft Windows Server 2022 10.0.20348\r\nelevated=1\r\nlocalaccounts=1\r\ndc=0\r\n"
      "sshdir=1\r\nadminkeys=1\r\nkeysfile=0\r\nuser.sid = S-1-5-21-1\r\nuser.admin=1\r\nuser.mark=0\r\nnoise\r\n");
  EXPECT_EQ(facts.caption, "Microsoft Windows Server 2022 10.0.20348");
  EXPECT_EQ(facts.user_sid, "S-1-5-21-1");
  EXPECT_TRUE(facts.user_admin);
  EXPECT_FALSE(facts.user_mark);
  EXPECT_EQ(facts.adminkeys, WindowsAdminFacts::AdminKeys::yes);
  EXPECT_EQ(windows_admin_error_text(facts), std::nullopt);

  struct Case {
    const char* name;
    void (*change)(WindowsAdminFacts&);
    std::string text;
  };
  const Case cases[] = {
      {"not elevated", [](WindowsAdminFacts& f) { f.elevated = false; },
       "the account you act as is not an administrator on this Windows host (or its session is not elevated); admin "
       "setup on Windows needs an administrator account"},
      {"domain controller", [](WindowsAdminFacts& f) { f.dc = true; },
       "this host is a domain controller, which has no local users"},
      {"no local accounts", [](WindowsAdminFacts& f) { f.localaccounts = false; },
       "the LocalAccounts module of Windows PowerShell 5.1 is not available on this host"},
      {"admin keys no", [](WindowsAdminFacts& f) { f.adminkeys = WindowsAdminFacts::AdminKeys::no; },
       "this host's sshd_config does not read administrators_authorized_keys for Administrators (the \"Match Group "
       "administrators\" block was changed), so the new key would not be used"},
      {"admin keys unknown", [](WindowsAdminFacts& f) { f.adminkeys = WindowsAdminFacts::AdminKeys::unknown; },
       "sshd_config could not be read"},
      {"no ssh folder", [](WindowsAdminFacts& f) { f.sshdir = false; },
       "C:\\ProgramData\\ssh was not found (is OpenSSH Server installed?)"},
  };
  for (const auto& c : cases) {
    auto changed = facts;
    c.change(changed);
    EXPECT_EQ(windows_admin_error_text(changed), c.text) << c.name;
    auto plan = win_admin_plan(changed, "bob", "ssh-ed25519 AAAA", false);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error(), c.text);
  }
}

TEST(WinHostFactsTest, UserNames) {
  EXPECT_EQ(validate_admin_username(""), "enter a user name");
  EXPECT_EQ(validate_admin_username(std::string(33, 'a')), "the user name is too long (32 characters at most)");
  EXPECT_EQ(validate_admin_username("root"), "root cannot be set up as an admin account");
  EXPECT_EQ(validate_admin_username("9bob"), "the user name must start with a lower-case letter or _");
  EXPECT_EQ(validate_admin_username("bob.x"), "use lower-case letters, digits, _ and - only in the user name");
  EXPECT_EQ(validate_admin_username("_bob-9"), std::nullopt);
  EXPECT_EQ(validate_windows_user_name(std::string(21, 'a')), "Windows user names have at most 20 characters");
  EXPECT_EQ(validate_windows_user_name("administrator"), "administrator is a built-in Windows account");
  EXPECT_EQ(validate_windows_user_name("guest"), "guest is a built-in Windows account");
  EXPECT_EQ(validate_windows_user_name(std::string(20, 'a')), std::nullopt);
}

TEST(WinHostScriptsTest, PlanSteps) {
  WindowsAdminFacts facts;
  facts.elevated = facts.localaccounts = facts.sshdir = true;
  facts.adminkeys = WindowsAdminFacts::AdminKeys::yes;
  auto kinds = [](const std::vector<AdminSetupStep>& steps) {
    std::vector<AdminSetupStep::Kind> out;
    for (const auto& step : steps) out.push_back(step.kind);
    return out;
  };
  using K = AdminSetupStep::Kind;
  auto fresh = win_admin_plan(facts, "bob", "ssh-ed25519 AAAA", true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(kinds(*fresh), (std::vector<K>{K::check, K::create_user, K::add_to_administrators, K::install_key,
                                            K::verify_login}));
  EXPECT_EQ((*fresh)[1].title, "Create the local user bob (a random password nobody knows; key login only)");
  EXPECT_EQ((*fresh)[3].title,
            "Install the new key in C:\\ProgramData\\ssh\\administrators_authorized_keys (only SYSTEM and "
            "Administrators can read it)");
  EXPECT_EQ((*fresh)[4].runner, "adminUser");
  EXPECT_EQ((*fresh)[4].command, win_identity_probe());

  facts.user_sid = "S-1-5-21-9";
  facts.user_admin = true;
  auto member = win_admin_plan(facts, "bob", "ssh-ed25519 AAAA", false);
  ASSERT_TRUE(member);
  EXPECT_EQ(kinds(*member), (std::vector<K>{K::check, K::install_key, K::verify_login}));
  facts.user_admin = false;
  auto existing = win_admin_plan(facts, "bob", "ssh-ed25519 AAAA", false);
  ASSERT_TRUE(existing);
  EXPECT_EQ(kinds(*existing), (std::vector<K>{K::check, K::add_to_administrators, K::install_key, K::verify_login}));
}

TEST(WinHostScriptsTest, IdentityReports) {
  const auto report = parse_identity_report("qor-user=HOST\\Bob\r\nqor-elevated=1\r\nqor-admin-group=+2\r\n");
  EXPECT_EQ(report, (IdentityReport{"HOST\\Bob", true, true}));
  EXPECT_EQ(parse_identity_report("qor-admin-group=x\n").in_administrators, false);
  EXPECT_EQ(parse_identity_report("qor-elevated=True\n").elevated, false);
  EXPECT_EQ(check_windows_target_user(report, "bob"),
            (TargetUserCheck{true, "the session is an elevated administrator session"}));
  EXPECT_EQ(check_windows_target_user({"HOST\\bob", false, true}, "bob").text,
            "bob logged in with the key and is in Administrators, but the session is not elevated (UAC remote "
            "restrictions), so it cannot do admin work over SSH");
  EXPECT_EQ(check_windows_target_user({"bob", false, false}, "bob").text,
            "bob logged in with the key but is not a member of Administrators");
  EXPECT_EQ(check_windows_target_user({"", false, false}, "bob").text,
            "the key login ran as an unknown user instead of bob");
  EXPECT_EQ(check_windows_target_user({"DOM\\alice", true, true}, "bob").text,
            "the key login ran as DOM\\alice instead of bob");
}

TEST(WinHostScriptsTest, RollbackUndoesOnlyWhatWasDone) {
  const auto key_only = win_admin_rollback_script("bob", {"ssh-ed25519 AAAA new", false, false});
  EXPECT_NE(key_only.find("$line='ssh-ed25519 AAAA new'"), std::string::npos);
  // Lines are matched whole, never by the key data they contain.
  EXPECT_EQ(key_only.find("Contains("), std::string::npos);
  EXPECT_NE(key_only.find("if ($i -ne $at) { $keys[$i] }"), std::string::npos);
  EXPECT_EQ(key_only.find("Remove-LocalUser"), std::string::npos);
  EXPECT_EQ(key_only.find("Remove-LocalGroupMember"), std::string::npos);
  const auto membership = win_admin_rollback_script("bob", {std::nullopt, false, true});
  EXPECT_NE(membership.find("Remove-LocalGroupMember -SID S-1-5-32-544 -Member $u"), std::string::npos);
  EXPECT_EQ(membership.find("Write-AdminKeys"), std::string::npos);
  // Removing the user ends its membership: no separate group step.
  const auto created = win_admin_rollback_script("bob", {std::nullopt, true, true});
  EXPECT_NE(created.find("Remove-LocalUser -Name $u -ErrorAction Stop"), std::string::npos);
  EXPECT_EQ(created.find("Remove-LocalGroupMember"), std::string::npos);
  EXPECT_EQ(created.substr(created.size() - 11), "exit $fail\n");
}

TEST(WinHostScriptsTest, HookInstallerReport) {
  const auto report =
      parse_osc7_install_report("policy=Restricted\r\npolicy=RemoteSigned\r\nadded=C:\\a.ps1\r\n present=C:\\b.ps1 \r\nx\r\n");
  EXPECT_EQ(report, (Osc7InstallReport{"RemoteSigned", {"C:\\a.ps1"}, {"C:\\b.ps1"}}));
  EXPECT_EQ(parse_osc7_install_report(""), Osc7InstallReport{});
}

}  // namespace
}  // namespace qor
