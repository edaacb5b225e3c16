// The vault and the inventory through the JSON API of the qor-api tool:
// create the vault, build groups, hosts, accounts and a credential, move
// and delete them, read the history, and find it all again, locked, in a
// second run on the same data folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class InventoryE2e : public ToolTest {};

// A host input with every required key.
std::string host_input(const std::string& name, const std::string& group, const std::string& overrides = "{}") {
  return R"({"groupId":")" + group + R"(","name":")" + name + R"(","address":")" + name +
         R"(.example.com","port":22,"overrides":)" + overrides +
         R"(,"tags":[],"monitoring":false,"serviceLinks":[]})";
}

TEST_F(InventoryE2e, BuildsChangesAndKeepsTheInventory) {
  auto api = start("first");
  ASSERT_TRUE(api);
  Names names;

  const std::vector<Step> build = {
      {R"({"cmd":"vaultStatus"})", reply("vaultStatus"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json({{"state", "uninitialized"}})); }},
      {R"({"cmd":"listTree"})", locked()},
      {R"({"cmd":"vaultUnlock","password":"correct horse battery"})",
       error("invalidInput", "the vault has not been created")},
      {R"({"cmd":"vaultInitialize","password":"short"})",
       error("invalidInput", "the app password must be at least 8 characters")},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"},
       [&](const json& value, Names&) {
         EXPECT_EQ(value, json({{"state", "unlocked"}, {"passwordSet", true}}));
         EXPECT_TRUE(std::filesystem::exists(data_ / "vault.json"));
       }},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})",
       error("invalidInput", "the vault already exists")},

      // Groups Production > Web, and Staging.
      {R"({"cmd":"createGroup","input":{"name":"Production","defaults":{}}})", reply("group"), {"treeChanged"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["name"], "Production");
         EXPECT_TRUE(value["parentId"].is_null());
         names["production"] = value["id"];
       }},
      {R"({"cmd":"createGroup","input":{"parentId":"@production@","name":"Web","defaults":{}}})", reply("group"),
       {"treeChanged"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["parentId"], names["production"]);
         names["web"] = value["id"];
       }},
      {R"({"cmd":"createGroup","input":{"name":"Staging","defaults":{}}})", reply("group"), {"treeChanged"},
       [](const json& value, Names& names) { names["staging"] = value["id"]; }},
      {R"({"cmd":"createGroup","input":{"name":"  ","defaults":{}}})", error("invalidInput", "a name is required")},

      // A password credential; its secret never comes back.
      {R"({"cmd":"createCredential","input":{"label":"deploy password","secret":{"kind":"password","password":"Tr0ub4dor-3"}}})",
       reply("credential"), {"credentialsChanged"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["label"], "deploy password");
         EXPECT_EQ(value["kind"], "password");
         EXPECT_EQ(value.dump().find("Tr0ub4dor"), std::string::npos) << value.dump();
         names["password"] = value["id"];
       }},
      {R"({"cmd":"createCredential","input":{"label":"no secret"}})",
       error("invalidInput", "a new credential needs a secret")},

      // Hosts web01 in Web (with the credential) and db01 in Production.
      {R"({"cmd":"createHost","input":)" + host_input("web01", "@web@", R"({"credentialId":"@password@"})") +
           "}",
       reply("host"), {"treeChanged", "activityAdded"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["name"], "web01");
         EXPECT_EQ(value["groupId"], names["web"]);
         EXPECT_EQ(value["overrides"]["credentialId"], names["password"]);
         names["web01"] = value["id"];
       }},
      {R"({"cmd":"createHost","input":)" + host_input("db01", "@production@") + "}", reply("host"),
       {"treeChanged", "activityAdded"}, [](const json& value, Names& names) { names["db01"] = value["id"]; }},

      // Accounts: one of the host, one of a group that web01 inherits.
      {R"({"cmd":"createAccount","input":{"owner":{"kind":"host","id":"@web01@"},"label":"Admin","username":"root","role":"admin"}})",
       reply("account"), {"accountsChanged", "activityAdded"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["owner"], json({{"kind", "host"}, {"id", names["web01"]}}));
         names["admin"] = value["id"];
       }},
      {R"({"cmd":"createAccount","input":{"owner":{"kind":"group","id":"@production@"},"label":"Deploy","username":"deploy","role":"user"}})",
       reply("account"), {"accountsChanged", "activityAdded"},
       [](const json& value, Names& names) { names["deploy"] = value["id"]; }},
      {R"({"cmd":"createAccount","input":{"owner":{"kind":"group","id":"@production@"},"label":"Default","username":"x","role":"user"}})",
       error("invalidInput", "\"Default\" is the host's own login; choose another label")},
      {R"({"cmd":"listHostAccounts","hostId":"@web01@"})", reply("effectiveAccounts"), {},
       [](const json& value, Names& names) {
         EXPECT_EQ(pluck(value, "label"), (std::vector<json>{"Default", "Admin", "Deploy"}));
         EXPECT_EQ(pluck(value, "fromGroup"), (std::vector<json>{nullptr, nullptr, names["production"]}));
       }},
      {R"({"cmd":"getEffectiveHost","id":"@web01@"})", reply("effectiveHost"), {},
       [](const json& value, Names& names) { EXPECT_EQ(value["credentialId"], names["password"]); }},

      // Moves: db01 into Staging; Production into its own sub-group fails.
      {R"({"cmd":"moveNode","node":{"kind":"host","id":"@db01@"},"parent":"@staging@","index":0})", reply("unit"),
       {"treeChanged"}},
      {R"({"cmd":"moveNode","node":{"kind":"group","id":"@production@"},"parent":"@web@","index":0})",
       error("invalidInput", "a group cannot be moved inside itself")},
      {R"({"cmd":"listTree"})", reply("tree"), {},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["groups"].size(), 3u);
         EXPECT_EQ(find_by(value["hosts"], "name", "db01")["groupId"], names["staging"]);
         EXPECT_EQ(find_by(value["groups"], "name", "Web")["parentId"], names["production"]);
       }},

      // A copy of web01, deleted again; then Staging with db01 in it.
      {R"({"cmd":"duplicateHost","id":"@web01@"})", reply("host"), {"treeChanged", "accountsChanged", "activityAdded"},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["name"], "web01 (copy)");
         names["copy"] = value["id"];
       }},
      {R"({"cmd":"deleteHost","id":"@copy@"})", reply("unit"),
       {"treeChanged", "accountsChanged", "forwardsChanged", "syncPairsChanged", "activityAdded"}},
      {R"({"cmd":"deleteHost","id":"@copy@"})", error("notFound", "not found: host @copy@")},
      {R"({"cmd":"deleteGroup","id":"@staging@","recursive":true})", reply("unit"),
       {"activityAdded", "treeChanged", "accountsChanged", "forwardsChanged", "syncPairsChanged"}},
      {R"({"cmd":"deleteAccount","id":"@deploy@"})", reply("unit"),
       {"accountsChanged", "treeChanged", "forwardsChanged", "syncPairsChanged", "activityAdded"}},
      {R"({"cmd":"deleteCredential","id":"@password@"})", reply("unit"),
       {"credentialsChanged", "treeChanged", "accountsChanged"}},

      {R"({"cmd":"listTree"})", reply("tree"), {},
       [](const json& value, Names&) {
         EXPECT_EQ(pluck(value["groups"], "name"), (std::vector<json>{"Production", "Web"}));
         ASSERT_EQ(pluck(value["hosts"], "name"), (std::vector<json>{"web01"}));
         // The deleted credential is no longer referenced.
         EXPECT_TRUE(value["hosts"][0]["overrides"]["credentialId"].is_null());
       }},
      {R"({"cmd":"listAccounts","owner":null})", reply("accounts"), {},
       [](const json& value, Names&) { EXPECT_EQ(pluck(value, "label"), (std::vector<json>{"Admin"})); }},
      {R"({"cmd":"listActivity","query":{}})", reply("activity"), {},
       [](const json& value, Names&) {
         EXPECT_EQ(pluck(value["entries"], "summary"), (std::vector<json>{
                                                           "Removed account Deploy (deploy) from group Production",
                                                           "Deleted host db01 (with its group)",
                                                           "Deleted host web01 (copy)",
                                                           "Added host web01 (copy) (a copy of web01)",
                                                           "Added account Deploy (deploy) to group Production",
                                                           "Added account Admin (root) to web01",
                                                           "Added host db01",
                                                           "Added host web01",
                                                       }));
       }},
      {R"({"cmd":"listActivity","query":{"kinds":["hostDeleted"],"limit":1}})", reply("activity"), {},
       [](const json& value, Names&) {
         EXPECT_EQ(pluck(value["entries"], "summary"), (std::vector<json>{"Deleted host db01 (with its group)"}));
       }},
  };
  run_steps(*api, build, names);
  api->finish();

  // A second run on the same folder: the vault is there, locked, and holds
  // what the first run stored.
  auto again = start("second");
  ASSERT_TRUE(again);
  const std::vector<Step> reopen = {
      {R"({"cmd":"vaultStatus"})", reply("vaultStatus"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json({{"state", "locked"}, {"passwordRequired", true}})); }},
      {R"({"cmd":"listTree"})", locked()},
      {R"({"cmd":"vaultUnlock","password":"correct horse batterY"})", error("wrongPassword", "wrong password")},
      {R"({"cmd":"vaultUnlock","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"},
       [](const json& value, Names&) { EXPECT_EQ(value, json({{"state", "unlocked"}, {"passwordSet", true}})); }},
      {R"({"cmd":"listTree"})", reply("tree"), {},
       [](const json& value, Names& names) {
         EXPECT_EQ(pluck(value["groups"], "id"), (std::vector<json>{names["production"], names["web"]}));
         EXPECT_EQ(pluck(value["hosts"], "id"), (std::vector<json>{names["web01"]}));
       }},
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"},
       [](const json& value, Names&) { EXPECT_EQ(value, json({{"state", "locked"}, {"passwordRequired", true}})); }},
      {R"({"cmd":"createGroup","input":{"name":"Late","defaults":{}}})", locked()},
  };
  run_steps(*again, reopen, names);
  again->finish();
}

}  // namespace
}  // namespace qor::api_e2e
