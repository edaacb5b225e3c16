// The administrator-account preview through the JSON API of the qor-api
// tool against one sandboxed sshd, acting as a user whose sudo asks for its
// password: the plan for both rules, an existing user, a host listed twice,
// a host that is gone, the refusals of the input, and the key an earlier
// setup left reused. Windows hosts through the stand-in for their SSH
// accounts: every script the setup sends and how it reads the answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/winhost/admin_scripts.hpp"
#include "qor/winhost/powershell.hpp"
#include "support/keyed_sshd.hpp"
#include "support/keys.hpp"
#include "support/powershell_standin.hpp"
#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

constexpr const char* kOpsPassword = "Admin-pw 4 all";
constexpr const char* kAdminOperation = "6f1c1d52-3a1e-4a3b-9a4e-2b7d6a0c9e12";

class AdminE2e : public ToolTest {
 protected:
  static void SetUpTestSuite() {
    if (test::SandboxHost::unavailable_reason()) return;
    test::SshdOptions options;
    options.password_login = true;
    auto sandbox = test::SandboxHost::start(options);
    ASSERT_TRUE(sandbox) << sandbox.error();
    sandbox_ = new test::SandboxHost(std::move(*sandbox));
    ASSERT_TRUE(sandbox_->add_user("ops", kOpsPassword));
    ASSERT_TRUE(sandbox_->allow_sudo("ops", true));
    ASSERT_TRUE(sandbox_->add_user("keeper", ""));
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    QOR_SKIP_WITHOUT_SANDBOX();
    ASSERT_NE(sandbox_, nullptr);
    ToolTest::SetUp();
  }

  static json value_of(ApiSession& api, const std::string& command, const std::string& kind) {
    const Exchange exchange = api.call(command);
    if (!exchange.reply.is_object()) ADD_FAILURE() << command << "\n-> " << exchange.reply.dump();
    EXPECT_EQ(exchange.reply.value("kind", ""), kind) << command << "\n-> " << exchange.reply.dump();
    return exchange.reply.value("value", json());
  }
  static std::string setup(const std::string& method, const json& targets, const std::string& user,
                           const std::string& rule, bool existing = false) {
    return json({{"cmd", method},
                 {"input",
                  {{"operationId", kAdminOperation}, {"targets", targets}, {"username", user}, {"existingUser", existing},
                   {"rule", rule}, {"origin", "test window"}}}})
        .dump();
  }

  // A vault with the host, logging in as ops with its stored password.
  static std::string add_host(ApiSession& api) {
    value_of(api, R"({"cmd":"vaultInitialize","password":"correct horse battery"})", "vaultStatus");
    const std::string password =
        value_of(api,
                 json({{"cmd", "createCredential"},
                       {"input",
                        {{"label", "ops password"}, {"secret", {{"kind", "password"}, {"password", kOpsPassword}}}}}})
                     .dump(),
                 "credential")["id"];
    const std::string host_input = json({{"groupId", nullptr},
                                         {"name", "box"},
                                         {"address", sandbox_->host()},
                                         {"port", sandbox_->port()},
                                         {"overrides", {{"username", "ops"}, {"credentialId", password}}},
                                         {"tags", json::array()},
                                         {"monitoring", false},
                                         {"serviceLinks", json::array()}})
                                       .dump();
    const std::string host = value_of(api, R"({"cmd":"createHost","input":)" + host_input + "}", "host")["id"];
    EXPECT_EQ(test_connection_trusting(api, host_input)["value"]["ok"], true);
    return host;
  }
  // Users, sudoers and every home's keys, compared whole.
  // Names, types, modes, owners, files' sizes and contents, without times: a run
  // that made a home and took it away again leaves /home's time changed,
  // which is no change of what is there.
  static std::string snapshot() {
    return sandbox_
        ->run("cat /etc/passwd /etc/group; { find /etc/sudoers.d /home -maxdepth 3 -type d -printf '%p d %m %u %g\\n'; "
              "find /etc/sudoers.d /home -maxdepth 3 ! -type d -printf '%p %y %m %u %g %s\\n'; } | sort; cat /etc/sudoers.d/*; for h in /home/*; do cat \"$h/.ssh/authorized_keys\" 2>/dev/null; done")
        .out;
  }

  static inline test::SandboxHost* sandbox_ = nullptr;
};

TEST_F(AdminE2e, PreviewShowsEveryStepAndChangesNothing) {
  auto api = start();
  ASSERT_TRUE(api);
  const std::string host = add_host(*api);
  const std::string before = sandbox_->run("cat /etc/passwd; ls -la /etc/sudoers.d").out;

  const json one = json::array({{{"hostId", host}, {"accountId", nullptr}}});
  const json twice = json::array({{{"hostId", host}, {"accountId", nullptr}}, {{"hostId", host}}});
  const json full = value_of(*api, setup("previewAdminSetup", twice, "  qadmin ", "full"), "adminPreview");
  ASSERT_EQ(full["hosts"].size(), 1u) << full.dump();
  const json& p = full["hosts"][0];
  EXPECT_EQ(p["error"], nullptr) << p.dump();
  EXPECT_EQ(p["adminUsername"], "qadmin");
  EXPECT_EQ(p["actingUsername"], "ops");
  EXPECT_EQ(p["windows"], false);
  EXPECT_EQ(p["allowed"], json::array({"ALL"}));
  EXPECT_EQ(p["rulePath"], "/etc/sudoers.d/90-qor-qadmin");
  EXPECT_NE(p["ruleText"].get<std::string>().find("qadmin ALL=(ALL:ALL) NOPASSWD: ALL\n"), std::string::npos);
  EXPECT_EQ(p["notes"], json::array({"Steps marked root run with sudo as ops; the password goes on standard input, "
                                     "never in a command",
                                     "If a step fails after a change, the rule file, the key and a user created by "
                                     "this run are removed again"}));
  std::vector<std::string> titles, runners;
  for (const json& step : p["steps"]) {
    titles.push_back(step["title"]);
    runners.push_back(step["runner"]);
    EXPECT_EQ(step["command"].get<std::string>().find(kOpsPassword), std::string::npos);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Check that sudo reads its drop-in folder", "Create the user qadmin",
                                              "Turn off password login for the user (key login only)",
                                              "Install the new key in the user's authorized_keys",
                                              "Check the sudo rule with visudo and install it as "
                                              "/etc/sudoers.d/90-qor-qadmin",
                                              "Log in as qadmin with the new key alone and test sudo"}));
  EXPECT_EQ(runners, (std::vector<std::string>{"root", "root", "root", "root", "root", "adminUser"}));

  const json restricted = value_of(*api, setup("previewAdminSetup", one, "keeper", "restricted", true), "adminPreview");
  const json& r = restricted["hosts"][0];
  EXPECT_EQ(r["error"], nullptr) << r.dump();
  EXPECT_EQ(r["notes"][0], "keeper exists already; its password is left as it is");
  EXPECT_EQ(r["steps"].size(), 4u) << "no create and no password step for an existing user";
  EXPECT_NE(std::find(r["allowed"].begin(), r["allowed"].end(), "/usr/bin/apt-get"), r["allowed"].end()) << r.dump();
  EXPECT_NE(r["ruleText"].get<std::string>().find("keeper ALL=(root) NOPASSWD: QOR_KEEPER_PKG"), std::string::npos);

  const json missing = value_of(*api, setup("previewAdminSetup", one, "nosuch", "full", true), "adminPreview");
  EXPECT_EQ(missing["hosts"][0]["error"], "There is no user named nosuch on this host");
  EXPECT_EQ(missing["hosts"][0]["steps"], json::array());

  const json gone = value_of(
      *api,
      setup("previewAdminSetup", json::array({{{"hostId", "00000000-0000-4000-8000-000000000001"}}}), "qadmin", "full"),
      "adminPreview");
  EXPECT_EQ(gone["hosts"][0]["hostName"], "Unknown host");
  EXPECT_TRUE(gone["hosts"][0]["error"].is_string()) << gone.dump();

  struct Refusal {
    std::string user;
    json targets;
    std::string message;
  } refusals[] = {{"", json::array(), "enter a user name"},
                  {"qadmin", json::array(), "choose at least one host"},
                  {"root", one, "root cannot be set up as an admin account"},
                  {"Admin", one, "the user name must start with a lower-case letter or _"}};
  for (const auto& c : refusals) {
    const Exchange refused = api->call(setup("previewAdminSetup", c.targets, c.user, "full"));
    EXPECT_EQ(refused.reply.value("code", ""), "invalidInput") << refused.reply.dump();
    EXPECT_EQ(refused.reply.value("message", ""), c.message) << refused.reply.dump();
  }
  // A rule written in other letter case refuses the request as a whole.
  const Exchange bad_rule = api->call(setup("previewAdminSetup", one, "qadmin", "Full"));
  EXPECT_NE(bad_rule.reply.dump().find("unknown variant `Full`"), std::string::npos) << bad_rule.reply.dump();
  EXPECT_EQ(sandbox_->run("cat /etc/passwd; ls -la /etc/sudoers.d").out, before) << "a preview changes nothing";
}


// The setup as ops, whose sudo wants the stored password: a new user with
// the full rule, an existing user with the restricted one, a same-named
// user this program did not make, and the two faults, each of which leaves
// users, sudoers and keys exactly as they were.
TEST_F(AdminE2e, SetsUpTestsAndUndoesAdminAccounts) {
  auto api = start();
  ASSERT_TRUE(api);
  const std::string host = add_host(*api);
  const json one = json::array({{{"hostId", host}, {"accountId", nullptr}}});
  auto status_of = [](const Exchange& e) { return e.reply["value"]["results"][0]["status"].get<std::string>(); };
  auto message_of = [](const Exchange& e) { return e.reply["value"]["results"][0]["message"].get<std::string>(); };

  for (const char* fault : {"badRule", "failVerify"}) {
    const std::string before = snapshot();
    json request = json::parse(setup("setUpAdminAccount", one, "qfault", "full"));
    request["input"]["fault"] = fault;
    const Exchange undone = api->call(request.dump());
    ASSERT_EQ(undone.reply.value("kind", ""), "adminSetup") << undone.reply.dump();
    EXPECT_EQ(status_of(undone), "rolledBack") << undone.reply.dump();
    EXPECT_TRUE(message_of(undone).ends_with(". What this run changed was undone")) << message_of(undone);
    EXPECT_EQ(snapshot(), before) << fault;
    EXPECT_EQ(undone.reply["value"]["results"][0]["adminAccountId"], nullptr);
  }

  const Exchange full = api->call(setup("setUpAdminAccount", one, "qfull", "full"));
  ASSERT_EQ(full.reply.value("kind", ""), "adminSetup") << full.reply.dump();
  const json& made = full.reply["value"]["results"][0];
  EXPECT_EQ(made["status"], "created") << made.dump();
  EXPECT_EQ(made["message"], "Created qfull with full sudo and proved it with a new login");
  const json& lines = made["log"];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Logged in as qfull with the key: sudo works without a password"),
            lines.end())
      << lines.dump();
  EXPECT_EQ(lines.back(), "Added the account \"admin\" to the app") << lines.dump();
  EXPECT_TRUE(made["adminAccountId"].is_string());
  const auto names = full.event_names();
  EXPECT_GE(std::count(names.begin(), names.end(), "adminSetupProgress"), 8) << full.reply.dump();
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"accountsChanged", "credentialsChanged", "keyDeploymentsChanged"}));
  EXPECT_EQ(sandbox_->run("stat -c '%a %U' /etc/sudoers.d/90-qor-qfull").out, "440 root\n");
  EXPECT_TRUE(sandbox_->run("visudo -c").ok());
  EXPECT_TRUE(sandbox_->run("su -s /bin/sh qfull -c 'sudo -n true'").ok());
  EXPECT_EQ(sandbox_->run("getent shadow qfull | cut -d: -f2").out, "*\n");

  // A second preview for qfull shows the key its account has and reuses it;
  // an account whose key cannot be loaded (its passphrase is not stored)
  // has no earlier key to reuse.
  const std::string reused = value_of(*api, json({{"cmd", "getPublicKey"}, {"id", made["credentialId"]}}).dump(), "publicKey");
  test::KeyOptions locked_options;
  locked_options.passphrase = "pass phrase 1";
  auto locked_key = test::make_key(locked_options);
  ASSERT_TRUE(locked_key) << locked_key.error();
  const json locked =
      value_of(*api,
               json({{"cmd", "createCredential"},
                     {"input", {{"label", "locked key"},
                                {"secret", {{"kind", "keyFile"}, {"path", locked_key->private_path.string()}}}}}})
                   .dump(),
               "credential");
  value_of(*api,
           json({{"cmd", "createAccount"},
                 {"input", {{"owner", {{"kind", "host"}, {"id", host}}}, {"label", "locked"}, {"username", "qlocked"},
                            {"credentialId", locked["id"]}, {"role", "admin"}}}})
               .dump(),
           "account");
  struct Earlier {
    const char* user;
    bool noted;
    std::string key_line;
  } earlier[] = {{"qfull", true, reused.substr(0, reused.rfind(' '))}, {"qlocked", false, "<new key, generated when you confirm>"}};
  for (const Earlier& e : earlier) {
    const json again = value_of(*api, setup("previewAdminSetup", one, e.user, "full"), "adminPreview")["hosts"][0];
    EXPECT_EQ(again["error"], nullptr) << again.dump();
    const auto& notes = again["notes"];
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "The key from the earlier setup is reused"), e.noted ? 1 : 0)
        << e.user << ": " << notes.dump();
    const auto install = std::find_if(again["steps"].begin(), again["steps"].end(), [](const json& step) {
      return step["title"].get<std::string>().starts_with("Install the new key");
    });
    ASSERT_NE(install, again["steps"].end()) << again.dump();
    EXPECT_NE((*install)["command"].get<std::string>().find(e.key_line), std::string::npos)
        << e.user << ": " << (*install)["command"].dump();
  }

  // keeper exists and was not made here: refused unless it is asked for.
  const Exchange foreign = api->call(setup("setUpAdminAccount", one, "keeper", "restricted"));
  EXPECT_EQ(status_of(foreign), "failed");
  EXPECT_TRUE(message_of(foreign).starts_with("A user named keeper already exists on this host and Qorvane did not "
                                              "create it"))
      << message_of(foreign);
  const Exchange limited = api->call(setup("setUpAdminAccount", one, "keeper", "restricted", true));
  EXPECT_EQ(status_of(limited), "updated") << limited.reply.dump();
  EXPECT_FALSE(sandbox_->run("su -s /bin/sh keeper -c 'sudo -n true'").ok());
  EXPECT_TRUE(sandbox_->run("su -s /bin/sh keeper -c 'sudo -n -l /usr/bin/apt-get update'").ok());
  EXPECT_EQ(sandbox_->run("stat -c '%a' /etc/sudoers.d/90-qor-keeper").out, "440\n");
}


// What a Windows setup script is, by the text that only it holds.
std::string script_kind(const std::string& script) {
  for (const auto& [marker, kind] : std::vector<std::pair<std::string, std::string>>{
           {"$fail=0", "rollback"},
           {"'os=Windows'", "facts"},
           {"New-LocalUser -Name", "create"},
           {"Add-LocalGroupMember", "add"},
           {"Write-AdminKeys (@($keys)+$line)", "install"}}) {
    if (script.find(marker) != std::string::npos) return kind;
  }
  return "other: " + script.substr(0, 80);
}

// The setup on a Windows host: the acting account and the new
// administrator are stand-ins that answer each script as Windows would;
// the run reuses the key an earlier setup left with the host's account.
// Once a key has replaced ops's password, the password stays saved and sudo
// is given it: the setup runs without asking anyone.
TEST_F(AdminE2e, SudoTakesThePasswordAKeyReplaced) {
  auto api = start();
  ASSERT_TRUE(api);
  const std::string host = add_host(*api);
  const std::string key =
      value_of(*api, R"({"cmd":"generateKey","input":{"label":"ops key","keyType":"ed25519"}})", "credential")["id"];
  const json deployed = value_of(*api,
                                 json({{"cmd", "deployKey"},
                                       {"input", {{"operationId", "6f1c1d52-3a1e-4a3b-9a4e-2b7d6a0c9e13"},
                                                  {"credentialId", key},
                                                  {"targets", json::array({{{"hostId", host}, {"accountId", nullptr}}})}}}})
                                     .dump(),
                                 "keyOperation");
  ASSERT_EQ(deployed["results"][0]["status"], "deployed") << deployed.dump();

  const Exchange made = api->call(setup("setUpAdminAccount", json::array({{{"hostId", host}, {"accountId", nullptr}}}),
                                        "qswap", "full"));
  ASSERT_EQ(made.reply.value("kind", ""), "adminSetup") << made.reply.dump();
  EXPECT_EQ(made.reply["value"]["results"][0]["status"], "created") << made.reply.dump();
  const auto names = made.event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "prompt"), 0) << made.reply.dump();
}

TEST_F(AdminE2e, WindowsHostsThroughTheStandIn) {
  using test::PowerShellStandIn;
  using test::StandInAnswer;
  auto api = start();
  ASSERT_TRUE(api);
  value_of(*api, R"({"cmd":"vaultInitialize","password":"correct horse battery"})", "vaultStatus");
  auto acting = PowerShellStandIn::install(*sandbox_, "winops", test::StandInShell::powershell,
                                           std::string(powershell_bootstrap()), test::user_key().public_text);
  ASSERT_TRUE(acting) << acting.error();
  const std::string ops_key =
      value_of(*api,
               json({{"cmd", "createCredential"},
                     {"input", {{"label", "winops key"},
                                {"secret", {{"kind", "keyFile"}, {"path", test::user_key().private_path.string()}}}}}})
                   .dump(),
               "credential")["id"];
  const std::string host_input = json({{"groupId", nullptr},
                                       {"name", "win"},
                                       {"address", sandbox_->host()},
                                       {"port", sandbox_->port()},
                                       {"overrides", {{"username", "winops"}, {"credentialId", ops_key}}},
                                       {"tags", json::array()},
                                       {"monitoring", false},
                                       {"serviceLinks", json::array()}})
                                     .dump();
  const std::string host = value_of(*api, R"({"cmd":"createHost","input":)" + host_input + "}", "host")["id"];
  test_connection_trusting(*api, host_input);

  // The key of an earlier setup, kept with the host's account for qwin.
  const json earlier = value_of(*api, R"({"cmd":"generateKey","input":{"label":"qwin key","keyType":"ed25519"}})", "credential");
  const std::string key_line = earlier["publicKey"];
  value_of(*api,
           json({{"cmd", "createAccount"},
                 {"input", {{"owner", {{"kind", "host"}, {"id", host}}}, {"label", "admin"}, {"username", "qwin"},
                            {"credentialId", earlier["id"]}, {"role", "user"}}}})
               .dump(),
           "account");
  auto admin = PowerShellStandIn::install(*sandbox_, "qwin", test::StandInShell::powershell,
                                          std::string(powershell_bootstrap()), key_line);
  ASSERT_TRUE(admin) << admin.error();
  const StandInAnswer elevated{"qor-user=WIN\\qwin\r\nqor-elevated=1\r\nqor-admin-group=1\r\n", "", 0};
  ASSERT_TRUE(admin->record(elevated));

  const std::string facts = "os=Windows\r\ncaption=Microsoft Windows Server 2022 Standard 10.0.20348\r\nelevated=1\r\n"
                            "localaccounts=1\r\ndc=0\r\nsshdir=1\r\nadminkeys=1\r\nkeysfile=1\r\n";
  ASSERT_TRUE(acting->record_for("'os=Windows'", {facts, "", 0}));
  ASSERT_TRUE(acting->record_for("$fail=0", {"", "", 0}));
  ASSERT_TRUE(acting->record_for("New-LocalUser -Name", {"created\r\n", "", 0}));
  ASSERT_TRUE(acting->record_for("Add-LocalGroupMember", {"added\r\n", "", 0}));
  ASSERT_TRUE(acting->record_for("Write-AdminKeys (@($keys)+$line)", {"added\r\n", "", 0}));

  const json one = json::array({{{"hostId", host}, {"accountId", nullptr}}});
  const json preview = value_of(*api, setup("previewAdminSetup", one, "qwin", "full"), "adminPreview")["hosts"][0];
  EXPECT_EQ(preview["windows"], true) << preview.dump();
  EXPECT_EQ(std::count(preview["notes"].begin(), preview["notes"].end(), "The key from the earlier setup is reused"), 1)
      << preview.dump();
  ASSERT_EQ(preview["steps"].size(), 5u) << preview.dump();
  EXPECT_NE(preview["steps"][3]["command"].get<std::string>().find(ps_quote(key_line)), std::string::npos);
  EXPECT_EQ(acting->scripts().value_or(std::vector<std::string>{}).size(), 1u) << "the preview reads the facts only";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, StandInAnswer>> answers;  // for the acting account, before the run
    std::optional<StandInAnswer> identity;                        // for the new administrator's login
    const char* fault;
    const char* rule;
    std::string status;
    std::string message;
    std::vector<std::string> scripts;
  } cases[] = {
      {"a new administrator", {}, std::nullopt, nullptr, "full", "created",
       "Created qwin as an administrator and proved it with a new login", {"facts", "create", "add", "install"}},
      {"the login test made to fail", {}, std::nullopt, "failVerify", "full", "rolledBack",
       "The login test was made to fail (test). What this run changed was undone",
       {"facts", "create", "add", "install", "rollback"}},
      {"a login as someone else", {}, StandInAnswer{"qor-user=WIN\\winops\r\nqor-elevated=1\r\nqor-admin-group=1\r\n", "", 0},
       nullptr, "full", "rolledBack",
       "The key login ran as WIN\\winops instead of qwin. What this run changed was undone",
       {"facts", "create", "add", "install", "rollback"}},
      {"a key file that cannot be written", {{"Write-AdminKeys (@($keys)+$line)", {"", "Access is denied.\r\n", 44}}},
       std::nullopt, nullptr, "full", "rolledBack", "", {"facts", "create", "add", "install", "rollback"}},
      {"a user that appeared meanwhile", {{"New-LocalUser -Name", {"", "the user qwin exists already\r\n", 30}}},
       std::nullopt, nullptr, "full", "failed", "", {"facts", "create"}},
      {"the restricted rule", {}, std::nullopt, nullptr, "restricted", "failed",
       "Windows has no restricted rule: the admin account becomes a member of Administrators, which can do everything "
       "on the host. Go back and choose Full to set up this host (for monitoring, a standard account gives CPU, "
       "memory, disk, network and uptime; failed services need an administrator account). Nothing was changed on "
       "the host",
       {}},
      {"a user Qorvane did not make", {{"'os=Windows'", {facts + "user.sid=S-1-5-21-1-2-3-1001\r\nuser.mark=0\r\n", "", 0}}},
       std::nullopt, nullptr, "full", "failed",
       "A user named qwin already exists on this host and Qorvane did not create it. Choose \"Use an existing user\" "
       "to make it an administrator. Nothing was changed on the host",
       {"facts"}},
  };
  for (const Case& c : cases) {
    for (const auto& [marker, answer] : c.answers) ASSERT_TRUE(acting->record_for(marker, answer)) << c.name;
    if (c.identity) { ASSERT_TRUE(admin->record(*c.identity)); }
    const std::size_t before = acting->scripts().value_or(std::vector<std::string>{}).size();
    json request = json::parse(setup("setUpAdminAccount", one, "qwin", c.rule));
    if (c.fault) request["input"]["fault"] = c.fault;
    const Exchange ran = api->call(request.dump());
    if (c.identity) { ASSERT_TRUE(admin->record(elevated)); }
    ASSERT_EQ(ran.reply.value("kind", ""), "adminSetup") << c.name << ": " << ran.reply.dump();
    const json& result = ran.reply["value"]["results"][0];
    EXPECT_EQ(result["status"], c.status) << c.name << ": " << result.dump();
    if (!c.message.empty()) { EXPECT_EQ(result["message"], c.message) << c.name; }
    const std::vector<std::string> all = acting->scripts().value_or(std::vector<std::string>{});
    std::vector<std::string> kinds;
    for (std::size_t i = before; i < all.size(); ++i) kinds.push_back(script_kind(all[i]));
    EXPECT_EQ(kinds, c.scripts) << c.name;
    if (c.status == "created") {
      EXPECT_NE(all[before + 3].find(ps_quote(key_line)), std::string::npos) << "the earlier key is installed";
      EXPECT_EQ(std::count(result["log"].begin(), result["log"].end(), "Reusing key qwin key"), 1) << result.dump();
      EXPECT_EQ(result["credentialId"], earlier["id"]);
      const json accounts = value_of(*api, json({{"cmd", "listAccounts"}, {"owner", {{"kind", "host"}, {"id", host}}}}).dump(), "accounts");
      ASSERT_EQ(accounts.size(), 1u) << accounts.dump();
      EXPECT_EQ(accounts[0]["id"], result["adminAccountId"]);
      EXPECT_EQ(accounts[0]["role"], "admin");
      EXPECT_EQ(accounts[0]["credentialId"], earlier["id"]);
      // Each change went into the activity as it was made.
      const json page = value_of(*api, json({{"cmd", "listActivity"}, {"query", {{"hostId", host}}}}).dump(), "activity");
      std::vector<std::string> traced;
      const std::string prefix = "Setting up admin account qwin on win: ";
      for (auto entry = page["entries"].rbegin(); entry != page["entries"].rend(); ++entry) {
        const std::string summary = (*entry)["summary"];
        if (summary.starts_with(prefix)) traced.push_back(summary.substr(prefix.size()));
      }
      EXPECT_EQ(traced, (std::vector<std::string>{"Created the local user qwin", "Added qwin to Administrators",
                                                  "Installed the key in " + std::string(kWindowsAdminKeysFile) +
                                                      " with an ACL for SYSTEM and Administrators only"}))
          << page.dump();
    }
    if (!kinds.empty() && kinds.back() == "rollback") {
      // Only the line this run appended goes, never every line with the key;
      // a user this run created is removed, so no group change is undone.
      const std::string& rollback = all.back();
      const bool installed = c.answers.empty();
      EXPECT_EQ(rollback.find("$line=" + ps_quote(key_line)) != std::string::npos, installed) << c.name << "\n" << rollback;
      EXPECT_EQ(rollback.find("Contains("), std::string::npos) << c.name;
      EXPECT_NE(rollback.find("Remove-LocalUser -Name $u"), std::string::npos) << c.name;
      EXPECT_EQ(rollback.find("Remove-LocalGroupMember"), std::string::npos) << c.name;
    }
  }
}

// The engine killed while a setup waits on a host step: a tool on the host
// stands still until the test has killed the engine, and then fails, so
// the step never completes. The host keeps the user the setup made (its
// comment says so) and the store the key, with no account. The next setup
// of that user takes both over: one made to fail undoes the cut-short
// run's changes as well as its own, one that succeeds reports the user as
// created and uses the key the first run made.
TEST_F(AdminE2e, ASetupCutShortIsTakenOverByTheNext) {
  auto api = start("first");
  ASSERT_TRUE(api);
  const std::string host = add_host(*api);
  const json one = json::array({{{"hostId", host}, {"accountId", nullptr}}});
  auto keys_labelled = [](ApiSession& session, const std::string& label) {
    const json all = value_of(session, R"({"cmd":"listCredentials"})", "credentials");
    return std::count_if(all.begin(), all.end(), [&](const json& c) { return c.value("label", "") == label; });
  };
  struct Case {
    const char* stalled_tool;  // the step that never ends: turning the password off, or the visudo check
    const char* user;
    const char* next_fault;
    std::string status;
    std::vector<std::string> done;  // what the activity says the cut-short run did
  } cases[] = {
      {"/usr/sbin/usermod", "qcut", "failVerify", "rolledBack", {"Created the user qcut"}},
      {"/usr/sbin/visudo", "qcut2", nullptr, "created",
       {"Created the user qcut2", "Turned off the user's password", "Installed the key in authorized_keys"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    const std::string before = snapshot();
    const std::string tool = c.stalled_tool;
    ASSERT_TRUE(sandbox_->run("mv " + tool + " " + tool + ".real && touch /tmp/qor-stall && printf '%s\\n' '#!/bin/sh' "
                              "'touch /tmp/qor-stalled' 'while [ -e /tmp/qor-stall ]; do sleep 0.1; done' 'exit 97' > " +
                              tool + " && chmod 755 " + tool)
                    .ok());
    api->process().send(json({{"id", 9000 + run}, {"command", json::parse(setup("setUpAdminAccount", one, c.user, "full"))}})
                            .dump());
    const bool stalled = test::wait_until([] { return sandbox_->run("test -e /tmp/qor-stalled").ok(); }, 60s);
    ::kill(api->process().pid(), SIGKILL);
    ASSERT_TRUE(api->process().wait_exit(30s));
    ASSERT_TRUE(sandbox_->run("mv -f " + tool + ".real " + tool + " && rm -f /tmp/qor-stall /tmp/qor-stalled").ok());
    ASSERT_TRUE(stalled) << c.user;
    EXPECT_TRUE(sandbox_->run("id " + std::string(c.user)).ok()) << c.user;
    EXPECT_FALSE(sandbox_->run("test -e /etc/sudoers.d/90-qor-" + std::string(c.user)).ok()) << c.user;

    api.reset();
    auto restarted = start("again" + std::to_string(run++));
    ASSERT_TRUE(restarted);
    api.emplace(std::move(*restarted));
    ASSERT_EQ(api->call(R"({"cmd":"vaultUnlock","password":"correct horse battery"})").reply["kind"], "vaultStatus");
    const std::string label = std::string(c.user) + " on box";
    EXPECT_EQ(keys_labelled(*api, label), 1) << "the cut-short run's key";
    // The activity names each change the killed run made on the host.
    const json page = value_of(*api, json({{"cmd", "listActivity"}, {"query", {{"hostId", host}}}}).dump(), "activity");
    std::vector<std::string> traced;
    const std::string prefix = "Setting up admin account " + std::string(c.user) + " on box: ";
    for (auto entry = page["entries"].rbegin(); entry != page["entries"].rend(); ++entry) {
      const std::string summary = (*entry)["summary"];
      if (!summary.starts_with(prefix)) continue;
      traced.push_back(summary.substr(prefix.size()));
      EXPECT_EQ((*entry)["kind"], "adminAccountSetUp") << summary;
      EXPECT_EQ((*entry)["account"], "ops") << summary;
    }
    EXPECT_EQ(traced, c.done) << page.dump();
    json request = json::parse(setup("setUpAdminAccount", one, c.user, "full"));
    if (c.next_fault) request["input"]["fault"] = c.next_fault;
    const Exchange next = api->call(request.dump());
    ASSERT_EQ(next.reply.value("kind", ""), "adminSetup") << next.reply.dump();
    const json& result = next.reply["value"]["results"][0];
    EXPECT_EQ(result["status"], c.status) << result.dump();
    const json& log = result["log"];
    EXPECT_NE(std::find(log.begin(), log.end(), "Reusing key " + label), log.end()) << log.dump();
    if (c.status == "rolledBack") {
      EXPECT_EQ(snapshot(), before) << "both runs' changes undone";
      EXPECT_EQ(keys_labelled(*api, label), 0);
    } else {
      EXPECT_EQ(result["message"], "Created qcut2 with full sudo and proved it with a new login");
      EXPECT_EQ(keys_labelled(*api, label), 1);
      EXPECT_TRUE(sandbox_->run("su -s /bin/sh qcut2 -c 'sudo -n true'").ok());
      EXPECT_EQ(sandbox_->run("getent shadow qcut2 | cut -d: -f2").out, "*\n");
    }
    // Nothing is left for a later setup to take over.
    const Exchange again = api->call(setup("setUpAdminAccount", one, c.user, "full"));
    const json& later = again.reply["value"]["results"][0];
    const json& later_log = later["log"];
    EXPECT_EQ(std::count_if(later_log.begin(), later_log.end(),
                            [](const json& line) { return line.get<std::string>().starts_with("Took over"); }),
              0)
        << later.dump();
  }
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
