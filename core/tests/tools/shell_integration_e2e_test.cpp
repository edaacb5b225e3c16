// getShellIntegrationInfo through the JSON API of the qor-api tool: the
// platform of a terminal session's host, probed over the session's pooled
// connection, refused for an unknown session and while the vault is locked;
// and for sessions to stand-in Windows accounts (PowerShell, cmd.exe).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/keyed_sshd.hpp"
#include "support/powershell_standin.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "qor/winhost/admin_scripts.hpp"
#include "qor/winhost/powershell.hpp"
#include "tools/keyed_host_suite.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class ShellIntegrationE2e : public KeyedHostSuite {};

TEST_F(ShellIntegrationE2e, APosixHostAnswersPosixAndALockedVaultRefuses) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  const std::string stranger = "7b0c2c3e-3c55-4a4e-9b7a-0d5f5e0f4b11";
  run_steps(*api,
            {{R"({"cmd":"getShellIntegrationInfo","sessionId":")" + stranger + R"("})",
              error("notFound", "not found: session " + stranger)}},
            names);

  const json test_reply = test_connection_trusting(*api, host_input(names["key"]));
  ASSERT_EQ(test_reply["kind"], "testConnection") << test_reply.dump();
  run_steps(*api,
            {{R"({"cmd":"createHost","input":)" + host_input(names["key"]) + "}", reply("host"),
              {"treeChanged", "activityAdded"}, [](const json& value, Names& names) { names["host"] = value["id"]; }}},
            names);
  std::vector<json> events;
  const json opened =
      reply_of(*api, R"({"cmd":"openSession","target":{"kind":"host","hostId":")" + names["host"] +
                         R"("},"cols":80,"rows":24})",
               "session", events);
  const std::string id = opened["id"];
  ASSERT_TRUE(wait_for_state(*api, id, "connected", events)) << sshd->log();

  const json info = reply_of(*api, R"({"cmd":"getShellIntegrationInfo","sessionId":")" + id + R"("})",
                             "shellIntegrationInfo", events);
  EXPECT_EQ(info, json({{"sessionId", id}, {"windows", false}, {"defaultShell", "posix"}}));

  api->call(R"({"cmd":"vaultLock"})");
  const Exchange locked_call = api->call(R"({"cmd":"getShellIntegrationInfo","sessionId":")" + id + R"("})");
  EXPECT_EQ(locked_call.reply, json({{"code", "locked"}, {"message", "the vault is locked"}}));
}


// A saved host for one account of the sandbox, logging in with the key
// credential.
std::string sandbox_host_input(const test::SandboxHost& host, const std::string& user, const std::string& key) {
  return json({{"groupId", nullptr},
               {"name", user},
               {"address", host.host()},
               {"port", host.port()},
               {"overrides", {{"username", user}, {"credentialId", key}}},
               {"tags", json::array()},
               {"monitoring", false},
               {"serviceLinks", json::array()}})
      .dump();
}

// Sessions to stand-in Windows accounts on a sandbox host: one whose SSH
// server starts PowerShell, one that starts cmd.exe.
class ShellIntegrationStandInE2e : public ToolTest {};

TEST_F(ShellIntegrationStandInE2e, WindowsAccountsAnswerWithTheirShell) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto started = test::SandboxHost::start();
  ASSERT_TRUE(started) << started.error();
  test::SandboxHost& host = *started;
  const std::string bootstrap(powershell_bootstrap());
  auto ps = test::PowerShellStandIn::install(host, "winps", test::StandInShell::powershell, bootstrap,
                                             test::user_key().public_text);
  ASSERT_TRUE(ps) << ps.error();
  auto cmd = test::PowerShellStandIn::install(host, "wincmd", test::StandInShell::cmd, bootstrap,
                                              test::user_key().public_text);
  ASSERT_TRUE(cmd) << cmd.error();

  Names names;
  auto api = start();
  ASSERT_TRUE(api);
  initialize_with_user_key(*api, names, "box key");
  auto input_for = [&](const std::string& user) { return sandbox_host_input(host, user, names["key"]); };
  for (const auto& [user, shell] : {std::pair<std::string, std::string>{"winps", "powershell"}, {"wincmd", "cmd"}}) {
    // The connection test asks about the sandbox's host key once; the
    // answer trusts it for both accounts.
    const json tested = test_connection_trusting(*api, input_for(user));
    ASSERT_EQ(tested["value"]["ok"], true) << tested.dump() << host.log();
    const Exchange created = api->call(R"({"cmd":"createHost","input":)" + input_for(user) + "}");
    ASSERT_EQ(created.reply["kind"], "host") << created.reply.dump();
    const Exchange opened = api->call(R"({"cmd":"openSession","target":{"kind":"host","hostId":)" +
                                      created.reply["value"]["id"].dump() + R"(},"cols":80,"rows":24})");
    ASSERT_EQ(opened.reply["kind"], "session") << opened.reply.dump();
    const std::string id = opened.reply["value"]["id"];
    json info;
    ASSERT_TRUE(test::wait_until(
        [&] {
          info = api->call(R"({"cmd":"getShellIntegrationInfo","sessionId":")" + id + R"("})").reply;
          return info.value("kind", "") == "shellIntegrationInfo";
        },
        std::chrono::seconds(30)))
        << info.dump() << host.log();
    EXPECT_EQ(info["value"], json({{"sessionId", id}, {"windows", true}, {"defaultShell", shell}})) << user;
    if (user != "winps") continue;

    // Adding the hook to the profiles: the installer's status decides the
    // reply, and it is the installer script itself that reaches the host.
    const std::string enable = R"({"cmd":"enableShellIntegration","sessionId":")" + id + R"(","persist":true})";
    struct InstallCase {
      test::StandInAnswer answer;
      json reply;
    };
    const std::vector<InstallCase> cases = {
        {{"policy=RemoteSigned\r\nadded=C:\\Users\\winps\\profile.ps1\r\n", "", 0}, json({{"kind", "unit"}})},
        {{"policy=Restricted\r\n", "", 3},
         json({{"code", "invalidInput"},
               {"message",
                "PowerShell's execution policy on this host is Restricted, so profile scripts do not run and the "
                "hook was not added. Use \"For this session only\", or allow local scripts on the host (for "
                "example Set-ExecutionPolicy -Scope CurrentUser RemoteSigned) and try again"}})},
        {{"", "Access to the path is denied.\r\n", 4},
         json({{"code", "connection"},
               {"message", "connection error: Adding the hook to the PowerShell profile failed (exit status 4): Access to "
                           "the path is denied."}})},
    };
    for (const InstallCase& c : cases) {
      ASSERT_TRUE(ps->record(c.answer));
      const Exchange done = api->call(enable);
      EXPECT_EQ(done.reply, c.reply) << c.answer.status;
      auto script = ps->last_script();
      ASSERT_TRUE(script) << script.error();
      EXPECT_EQ(*script, powershell_osc7_hook_script());
    }
  }
}

// The hook typed for this session only, into each kind of POSIX shell an
// account may log in to, on a sandbox host: bash, zsh and a plain sh
// (dash). Each must report its folder at the next prompt (the report that
// tells the terminal the hook has run, so the page can take its echo back)
// and follow a cd after it.
class ShellIntegrationShellsE2e : public ToolTest {};

TEST_F(ShellIntegrationShellsE2e, BashZshAndShReportTheirFolderAtTheNextPrompt) {
  QOR_SKIP_WITHOUT_SANDBOX();
  auto started = test::SandboxHost::start();
  ASSERT_TRUE(started) << started.error();
  test::SandboxHost& host = *started;
  Names names;
  auto api = start();
  ASSERT_TRUE(api);
  initialize_with_user_key(*api, names, "box key");
  const std::vector<std::pair<std::string, std::string>> shells = {
      {"inbash", "/bin/bash"}, {"inzsh", "/usr/bin/zsh"}, {"insh", "/bin/sh"}};
  for (const auto& [user, shell] : shells) {
    ASSERT_TRUE(host.add_user(user, "", shell));
    ASSERT_TRUE(host.authorize_key(user, test::user_key().public_text));
    // A zsh without start-up files asks its new-user questions instead of
    // giving a prompt.
    ASSERT_TRUE(host.run("touch /home/" + user + "/.zshrc && chown " + user + " /home/" + user + "/.zshrc").ok());
  }
  for (const auto& [user, shell] : shells) {
    SCOPED_TRACE(shell);
    const std::string input = sandbox_host_input(host, user, names["key"]);
    const json tested = test_connection_trusting(*api, input);
    ASSERT_EQ(tested["value"]["ok"], true) << tested.dump() << host.log();
    const Exchange created = api->call(R"({"cmd":"createHost","input":)" + input + "}");
    ASSERT_EQ(created.reply["kind"], "host") << created.reply.dump();
    const Exchange opened = api->call(R"({"cmd":"openSession","target":{"kind":"host","hostId":)" +
                                      created.reply["value"]["id"].dump() + R"(},"cols":80,"rows":24})");
    ASSERT_EQ(opened.reply["kind"], "session") << opened.reply.dump();
    const std::string id = opened.reply["value"]["id"];
    auto session_field = [&](const std::string& key) {
      const Exchange listed = api->call(R"({"cmd":"listSessions"})");
      for (const json& info : listed.reply["value"])
        if (info["id"] == id) return info.value(key, json());
      return json();
    };
    ASSERT_TRUE(test::wait_until([&] { return session_field("state")["state"] == "connected"; },
                                 std::chrono::seconds(60)))
        << host.log();
    EXPECT_EQ(session_field("cwd"), nullptr);

    const Exchange enabled =
        api->call(json({{"cmd", "enableShellIntegration"}, {"sessionId", id}, {"persist", false}}).dump());
    ASSERT_EQ(enabled.reply, json({{"kind", "unit"}})) << enabled.reply.dump();
    EXPECT_TRUE(test::wait_until([&] { return session_field("cwd") == "/home/" + user; }, std::chrono::seconds(30)))
        << session_field("cwd");
    EXPECT_EQ(session_field("cwdSource"), "osc7");
    // Typed twice, the hook still reports once a prompt, and the folder
    // follows a cd.
    ASSERT_EQ(api->call(json({{"cmd", "enableShellIntegration"}, {"sessionId", id}, {"persist", false}}).dump()).reply,
              json({{"kind", "unit"}}));
    const Exchange sent =
        api->call(json({{"cmd", "sendText"}, {"sessionIds", {id}}, {"text", "cd /usr/share"}, {"run", true}}).dump());
    ASSERT_NE(sent.reply.value("kind", ""), "") << sent.reply.dump();
    EXPECT_TRUE(test::wait_until([&] { return session_field("cwd") == "/usr/share"; }, std::chrono::seconds(30)))
        << session_field("cwd");
    api->call(json({{"cmd", "closeSession"}, {"id", id}}).dump());
  }
}

}  // namespace
}  // namespace qor::api_e2e
