// The administrator-account preview through the JSON API of the qor-api
// tool against one sandboxed sshd, acting as a user whose sudo asks for its
// password: the plan for both rules, an existing user, a host listed twice,
// a host that is gone, and the refusals of the input.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  EXPECT_TRUE(made["adminAccountId"].is_string());
  const auto names = full.event_names();
  EXPECT_GE(std::count(names.begin(), names.end(), "adminSetupProgress"), 8) << full.reply.dump();
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"accountsChanged", "credentialsChanged", "keyDeploymentsChanged"}));
  EXPECT_EQ(sandbox_->run("stat -c '%a %U' /etc/sudoers.d/90-qor-qfull").out, "440 root\n");
  EXPECT_TRUE(sandbox_->run("visudo -c").ok());
  EXPECT_TRUE(sandbox_->run("su -s /bin/sh qfull -c 'sudo -n true'").ok());
  EXPECT_EQ(sandbox_->run("getent shadow qfull | cut -d: -f2").out, "*\n");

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

}  // namespace
}  // namespace qor::api_e2e
