// The key operations that change hosts, through the JSON API of the qor-api
// tool against one sandboxed sshd: a key deployed to four logins, one of
// which refuses it (its home breaks StrictModes), so its line goes again
// and it keeps its password; the key rotated, where a host that honours a
// user's keys only while the old key is among them fails the last proof and
// is put back; password login turned off (a real password login then
// fails) and on again, and refused where a Match block keeps passwords on;
// the deployments and the credential health report read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sandbox_host.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

constexpr const char* kPassword = "Login-pw 4 all";
constexpr std::string_view kKeysWhileRequired =
    "#!/bin/sh\n"
    "f=/home/$1/.ssh/authorized_keys\n"
    "grep -qF -f /etc/ssh/required-key \"$f\" && cat \"$f\"\n"
    "exit 0\n";

class KeyOperationsE2e : public ToolTest {
 protected:
  static void SetUpTestSuite() {
    if (test::SandboxHost::unavailable_reason()) return;
    test::SshdOptions options;
    options.password_login = true;
    options.extra_config = {"Match User dan", "  AuthorizedKeysFile none",
                            "  AuthorizedKeysCommand /usr/local/sbin/keys-while-required %u",
                            "  AuthorizedKeysCommandUser root", "Match User eve", "  PasswordAuthentication yes"};
    auto sandbox = test::SandboxHost::start(options);
    ASSERT_TRUE(sandbox) << sandbox.error();
    sandbox_ = new test::SandboxHost(std::move(*sandbox));
    for (const char* user : {"ann", "ben", "cat", "dan", "eve"}) ASSERT_TRUE(sandbox_->add_user(user, kPassword));
    ASSERT_TRUE(sandbox_->run("chmod 777 /home/cat").ok());
    ASSERT_TRUE(sandbox_->allow_sudo("ann", true));
    ASSERT_TRUE(sandbox_->allow_sudo("eve", false));
    ASSERT_TRUE(sandbox_->write_file("/usr/local/sbin/keys-while-required", kKeysWhileRequired, "0755"));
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

  static std::string host_input(const std::string& user, const std::string& credential) {
    return json({{"groupId", nullptr},
                 {"name", "box-" + user},
                 {"address", sandbox_->host()},
                 {"port", sandbox_->port()},
                 {"overrides", {{"username", user}, {"credentialId", credential}}},
                 {"tags", json::array()},
                 {"monitoring", false},
                 {"serviceLinks", json::array()}})
        .dump();
  }
  static json value_of(ApiSession& api, const std::string& command, const std::string& kind) {
    const Exchange exchange = api.call(command);
    EXPECT_EQ(exchange.reply.value("kind", ""), kind) << command << "\n-> " << exchange.reply.dump();
    return exchange.reply.value("value", json());
  }
  static std::vector<std::string> statuses(const json& operation) {
    std::vector<std::string> out;
    for (const json& result : operation["results"]) {
      out.push_back(result["hostName"].get<std::string>() + " " + result["status"].get<std::string>());
    }
    return out;
  }
  static std::string blob(const std::string& public_line) {
    const auto start = public_line.find(' ') + 1;
    return public_line.substr(start, public_line.find(' ', start) - start);
  }
  static std::string authorized(const std::string& user) {
    return sandbox_->read_file("/home/" + user + "/.ssh/authorized_keys").value_or("(none)");
  }
  // Whether `user` gets in with the password now, by a test of a new host.
  static bool password_works(ApiSession& api, const std::string& password_id, const std::string& user) {
    const json tested =
        value_of(api, R"({"cmd":"testConnection","input":)" + host_input(user, password_id) + "}", "testConnection");
    return tested.value("ok", false);
  }
  static std::string operation(const std::string& method, const std::string& key, const std::string& targets = "") {
    json input = {{"operationId", "6f1c1d52-3a1e-4a3b-9a4e-2b7d6a0c9e11"}, {"credentialId", key}};
    if (!targets.empty()) input["targets"] = json::parse(targets);
    return json({{"cmd", method}, {"input", input}}).dump();
  }
  static std::string password_switch(const std::string& host, bool enabled) {
    return json({{"cmd", "setPasswordLogin"},
                 {"input", {{"hostId", host}, {"accountId", nullptr}, {"enabled", enabled}}}})
        .dump();
  }

  static inline test::SandboxHost* sandbox_ = nullptr;
};

TEST_F(KeyOperationsE2e, DeploysRotatesAndSwitchesPasswordLogin) {
  auto api = start();
  ASSERT_TRUE(api);
  value_of(*api, R"({"cmd":"vaultInitialize","password":"correct horse battery"})", "vaultStatus");
  std::map<std::string, std::string> password, host;
  for (const char* user : {"ann", "ben", "cat", "dan", "eve"}) {
    password[user] = value_of(*api,
                              json({{"cmd", "createCredential"},
                                    {"input", {{"label", std::string(user) + " password"},
                                               {"secret", {{"kind", "password"}, {"password", kPassword}}}}}})
                                  .dump(),
                              "credential")["id"];
    host[user] = value_of(*api, R"({"cmd":"createHost","input":)" + host_input(user, password[user]) + "}", "host")["id"];
  }
  // Every login reaches the one sandbox: its host key is trusted once.
  const json trusted = test_connection_trusting(*api, host_input("ann", password["ann"]));
  ASSERT_EQ(trusted["value"]["ok"], true) << trusted.dump();

  const json key = value_of(*api, R"({"cmd":"generateKey","input":{"label":"fleet","keyType":"ed25519"}})", "credential");
  const std::string old_id = key["id"];
  const std::string old_blob = blob(key["publicKey"]);
  ASSERT_TRUE(sandbox_->write_file("/etc/ssh/required-key", old_blob + "\n", "0644"));

  // Deployed one login at a time; cat's sshd refuses the key, so her line
  // goes again and she keeps her password.
  const std::string targets = json::array({json::array({host["ann"]}), json::array({host["ben"]}),
                                           json::array({host["cat"]}), json::array({host["dan"]})})
                                  .dump();
  const Exchange deployed = api->call(operation("deployKey", old_id, targets));
  ASSERT_EQ(deployed.reply.value("kind", ""), "keyOperation") << deployed.reply.dump();
  EXPECT_EQ(statuses(deployed.reply["value"]), (std::vector<std::string>{"box-ann deployed", "box-ben deployed",
                                                                          "box-cat verifyFailed", "box-dan deployed"}));
  const auto names = deployed.event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "keyOperationProgress"), 3 * 5 + 4) << deployed.reply.dump();
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"keyDeploymentsChanged", "credentialsChanged"}));
  EXPECT_EQ(authorized("cat").find(old_blob), std::string::npos) << authorized("cat");
  EXPECT_NE(authorized("ann").find(old_blob), std::string::npos);

  const json rows = value_of(
      *api, json({{"cmd", "listKeyDeployments"}, {"credentialId", old_id}, {"hostId", nullptr}}).dump(), "keyDeployments");
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  for (const json& row : rows) {
    const std::string user = row["username"];
    EXPECT_EQ(row["previousCredentialId"], password[user]) << row.dump();
    EXPECT_EQ(row["hostId"], host[user]);
    EXPECT_TRUE(row["verifiedAt"].is_number());
  }

  // Rotation: ann and ben move to the new key; dan's host stops honouring
  // his keys once the old one is gone, so his file and login are put back.
  const json rotated = value_of(*api, operation("rotateKey", old_id), "keyOperation");
  EXPECT_EQ(statuses(rotated), (std::vector<std::string>{"box-ann rotated", "box-ben rotated", "box-dan failed"}));
  EXPECT_EQ(rotated["results"][2]["message"].get<std::string>().rfind(
                "After removing the old key, a new login failed; the old key and login were put back (", 0),
            0u)
      << rotated.dump();
  const std::string new_id = rotated["credentialId"];
  EXPECT_EQ(authorized("ann").find(old_blob), std::string::npos) << authorized("ann");
  EXPECT_NE(authorized("dan").find(old_blob), std::string::npos) << authorized("dan");
  const json moved = value_of(
      *api, json({{"cmd", "listKeyDeployments"}, {"credentialId", new_id}, {"hostId", nullptr}}).dump(), "keyDeployments");
  EXPECT_EQ(pluck(moved, "username"), (std::vector<json>{"ben", "ann"}));
  const json stayed = value_of(
      *api, json({{"cmd", "listKeyDeployments"}, {"credentialId", old_id}, {"hostId", nullptr}}).dump(), "keyDeployments");
  EXPECT_EQ(pluck(stayed, "username"), (std::vector<json>{"dan"}));

  // Password login off through ann's proven key: sudo takes the password
  // her key replaced, and her password no longer gets in; then back on.
  ASSERT_TRUE(password_works(*api, password["ann"], "ann"));
  const json off = value_of(*api, password_switch(host["ann"], false), "host");
  EXPECT_TRUE(off["passwordLoginOffAt"].is_number()) << off.dump();
  EXPECT_FALSE(password_works(*api, password["ann"], "ann"));
  const json on = value_of(*api, password_switch(host["ann"], true), "host");
  EXPECT_TRUE(on["passwordLoginOffAt"].is_null()) << on.dump();
  EXPECT_TRUE(password_works(*api, password["ann"], "ann"));

  // A Match block keeps passwords on for eve: the change is undone.
  const json eve_key = value_of(*api, operation("deployKey", new_id, json::array({json::array({host["eve"]})}).dump()),
                                "keyOperation");
  ASSERT_EQ(statuses(eve_key), (std::vector<std::string>{"box-eve deployed"}));
  const Exchange refused = api->call(password_switch(host["eve"], false));
  EXPECT_EQ(refused.reply["message"],
            "connection error: sshd still offers password login after the reload; the change was undone and password "
            "login is back on")
      << refused.reply.dump();
  EXPECT_FALSE(sandbox_->run("test -e /etc/ssh/sshd_config.d/50-qorvane.conf").ok());

  // cat still logs in with a password; the passwords the key replaced stay
  // in use as those logins' sudo passwords, so none of them is unused.
  const json health = value_of(*api, R"({"cmd":"getCredentialHealth"})", "credentialHealth");
  std::vector<std::string> items;
  for (const json& item : health["items"]) {
    items.push_back(item["issue"].get<std::string>() + " " + item["credentialLabel"].get<std::string>());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"passwordLogin cat password"}))
      << health.dump();
  EXPECT_EQ(health["keyMaxAgeDays"], 365);
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
