// The OpenSSH imports, the settings and the lock through the qor-api tool,
// on files written into the test's home folder with keys made by
// ssh-keygen.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/keys.hpp"
#include "support/process.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class ImportE2e : public ToolTest {};

TEST_F(ImportE2e, ImportsOpenSshFilesAndLocks) {
  const auto ed = key("ed25519");
  const auto ec = key("ecdsa");
  const auto rsa = key("rsa");
  const auto other_ed = key("ed25519");
  const auto lab = key("ed25519");
  ASSERT_FALSE(HasFailure());

  // The user's own known_hosts, read when the request names no file.
  const std::string known_hosts =
      "# trusted hosts of the lab\n"
      "web01.example.com,192.0.2.10 ssh-ed25519 " + blob(ed) + " web01\n"
      "[git.example.com]:2222 ecdsa-sha2-nistp256 " + blob(ec) + "\n"
      "rsa.example.com ssh-rsa " + blob(rsa) + "\n"
      "mixed.example.com ssh-rsa " + blob(other_ed) + "\n"
      "*.wild.example.com,wild.example.com ssh-ed25519 " + blob(ed) + "\n"
      "|1|c2FsdHNhbHRzYWx0c2FsdA==|aGFzaGhhc2hoYXNoaGFzaA== ssh-ed25519 " + blob(ed) + "\n"
      "@cert-authority *.example.com ssh-ed25519 " + blob(ed) + "\n"
      "broken.example.com ssh-ed25519 !!!not-base64\n"
      "short.example.com ssh-ed25519\n";
  ASSERT_TRUE(test::write_file(home_ / ".ssh" / "known_hosts", known_hosts));

  ASSERT_TRUE(test::write_file(home_ / ".ssh" / "id_lab", lab.private_text));
  ASSERT_TRUE(test::write_file(home_ / ".ssh" / "id_lab.pub", lab.public_text + "\n"));
  const std::string config =
      "# lab machines\n"
      "Include ~/.ssh/config.d/*\n"
      "\n"
      "Host bastion\n"
      "    HostName 127.0.0.1\n"
      "    User jump\n"
      "    Port 2200\n"
      "    IdentityFile ~/.ssh/id_lab\n"
      "\n"
      "Host app db\n"
      "    HostName 10.0.0.5\n"
      "    User deploy\n"
      "    ProxyJump bastion\n"
      "    IdentityFile ~/.ssh/id_lab\n"
      "\n"
      "Match host *.corp\n"
      "    User corp\n"
      "\n"
      "Host far\n"
      "    ProxyJump gateway.example.com\n"
      "\n"
      "Host *\n"
      "    ServerAliveInterval 30\n";
  ASSERT_TRUE(test::write_file(home_ / ".ssh" / "lab_config", config));

  const std::string known_hosts_path = (home_ / ".ssh" / "known_hosts").string();
  const std::string config_path = (home_ / ".ssh" / "lab_config").string();
  const json known_hosts_skipped = {
      "line 6: wildcard *.wild.example.com",
      "line 8: @cert-authority marker",
      "line 10: malformed",
      "1 hashed entry (host names are not recoverable)",
      // The OpenSSH client ignores a line whose key is not of the type it names.
      "mixed.example.com: the line names the key type ssh-rsa but holds a ssh-ed25519 key; left out, as the SSH "
      "client ignores it",
      "broken.example.com: unsupported key ssh-ed25519",
  };
  // Pattern, key type as the key decodes, the key.
  const std::vector<std::tuple<std::string, std::string, const test::KeyPair*>> trusted = {
      {"192.0.2.10", "ssh-ed25519", &ed},
      {"[git.example.com]:2222", "ecdsa-sha2-nistp256", &ec},
      {"rsa.example.com", "ssh-rsa", &rsa},
      {"web01.example.com", "ssh-ed25519", &ed},
      {"wild.example.com", "ssh-ed25519", &ed},
  };

  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::vector<Step> steps = {
      {R"({"cmd":"importKnownHosts"})", locked()},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},

      // known_hosts: the user's own file, then once more, then a missing one.
      {R"({"cmd":"importKnownHosts"})", reply("importReport"), {"knownHostsChanged", "activityAdded"},
       [&](const json& value, Names&) {
         EXPECT_EQ(value, json({{"groupsCreated", 0},
                                {"hostsCreated", 0},
                                {"credentialsCreated", 0},
                                {"knownHostsAdded", trusted.size()},
                                {"skipped", known_hosts_skipped}}));
       }},
      {R"({"cmd":"listKnownHosts"})", reply("knownHosts"), {},
       [&](const json& value, Names&) {
         ASSERT_EQ(value.size(), trusted.size()) << value.dump();
         for (std::size_t i = 0; i < trusted.size(); ++i) {
           const auto& [pattern, type, key] = trusted[i];
           SCOPED_TRACE(pattern);
           EXPECT_EQ(value[i]["hostPattern"], pattern);
           EXPECT_EQ(value[i]["keyType"], type);
           EXPECT_EQ(value[i]["fingerprint"], test::keygen_fingerprint(key->public_path));
           EXPECT_EQ(value[i]["source"], "imported");
         }
       }},
      {R"({"cmd":"importKnownHosts","path":null})", reply("importReport"), {"knownHostsChanged", "activityAdded"},
       [&](const json& value, Names&) {
         EXPECT_EQ(value["knownHostsAdded"], 0);
         EXPECT_EQ(value["skipped"], known_hosts_skipped);
       }},
      {R"({"cmd":"importKnownHosts","path":"~/no_such_file"})",
       error_starting("invalidInput", "cannot read " + (home_ / "no_such_file").string() + ": ")},

      // The client configuration: Include and Match lines are reported and
      // not followed, the wildcard block is left out, jump hosts are linked.
      {R"({"cmd":"importOpenSshConfig","path":"~/.ssh/lab_config","groupName":"Lab"})", reply("importReport"),
       {"treeChanged", "credentialsChanged", "activityAdded"},
       [](const json& value, Names&) {
         EXPECT_EQ(value, json({{"groupsCreated", 1},
                                {"hostsCreated", 4},
                                {"credentialsCreated", 1},
                                {"knownHostsAdded", 0},
                                {"skipped",
                                 {"line 2: Include ~/.ssh/config.d/*", "line 16: Match block",
                                  "Host * (wildcard pattern)",
                                  "Host far: ProxyJump gateway.example.com is not a saved host; link it by hand"}}}));
       }},
      {R"({"cmd":"listCredentials"})", reply("credentials"), {},
       [&](const json& value, Names& names) {
         ASSERT_EQ(value.size(), 1u) << value.dump();
         EXPECT_EQ(value[0]["label"], "id_lab");
         EXPECT_EQ(value[0]["kind"], "keyFile");
         // The path as the file wrote it; the summary shows that "~" was
         // followed to the key in the home folder.
         EXPECT_EQ(value[0]["keyPath"], "~/.ssh/id_lab");
         EXPECT_TRUE(value[0]["keySummary"].is_string()) << value[0].dump();
         names["lab key"] = value[0]["id"];
       }},
      {R"({"cmd":"listTree"})", reply("tree"), {},
       [](const json& value, Names& names) {
         ASSERT_EQ(value["groups"].size(), 1u);
         EXPECT_EQ(value["groups"][0]["name"], "Lab");
         const json lab = value["groups"][0]["id"];
         const json& bastion = find_by(value["hosts"], "name", "bastion");
         names["app"] = find_by(value["hosts"], "name", "app").value("id", "");
         // Name, address, port, user, credential, jump host.
         const std::vector<std::tuple<std::string, std::string, int, json, json, json>> hosts = {
             {"bastion", "127.0.0.1", 2200, "jump", names["lab key"], nullptr},
             {"app", "10.0.0.5", 22, "deploy", names["lab key"], bastion["id"]},
             {"db", "10.0.0.5", 22, "deploy", names["lab key"], bastion["id"]},
             {"far", "far", 22, nullptr, nullptr, nullptr},
         };
         EXPECT_EQ(value["hosts"].size(), hosts.size());
         for (const auto& [name, address, port, user, credential, jump] : hosts) {
           SCOPED_TRACE(name);
           const json& host = find_by(value["hosts"], "name", name);
           EXPECT_EQ(host["groupId"], lab);
           EXPECT_EQ(host["address"], address);
           EXPECT_EQ(host["port"], port);
           EXPECT_EQ(host["overrides"]["username"], user);
           EXPECT_EQ(host["overrides"]["credentialId"], credential);
           EXPECT_EQ(host["overrides"]["jumpHostId"], jump);
           EXPECT_EQ(host["tags"], json::array({"imported"}));
         }
       }},
      {R"({"cmd":"importOpenSshConfig","path":"~/.ssh/missing_config"})",
       error_starting("invalidInput", "cannot read " + (home_ / ".ssh" / "missing_config").string() + ": ")},

      // The history of the imports, newest first.
      {R"({"cmd":"listActivity","query":{"kinds":["import"]}})", reply("activity"), {},
       [&](const json& value, Names&) {
         EXPECT_EQ(pluck(value["entries"], "summary"),
                   (std::vector<json>{"Imported 4 hosts from " + config_path,
                                      "Imported 0 host keys from " + known_hosts_path,
                                      "Imported 5 host keys from " + known_hosts_path}));
         // An entry carries its detail object as JSON text; the import names
         // the hosts it made.
         json detail = json::parse(value["entries"][0].value("detail", "null"));
         ASSERT_TRUE(detail["hostIds"].is_array()) << detail.dump();
         EXPECT_EQ(detail["hostIds"].size(), 4u);
         EXPECT_NE(std::find(detail["hostIds"].begin(), detail["hostIds"].end(), json(names["app"])), detail["hostIds"].end());
         detail.erase("hostIds");
         EXPECT_EQ(detail, json({{"source", "openSshConfig"},
                                 {"hostsCreated", 4},
                                 {"groupsCreated", 1},
                                 {"credentialsCreated", 1},
                                 {"skipped", 4}}));
         EXPECT_EQ(json::parse(value["entries"][2].value("detail", "null")),
                   json({{"source", "knownHosts"}, {"knownHostsAdded", 5}, {"skipped", 6}}));
       }},
      // An imported host's own history shows the import that made it.
      {R"({"cmd":"listActivity","query":{"hostId":"@app@"}})", reply("activity"), {},
       [&](const json& value, Names&) {
         EXPECT_EQ(pluck(value["entries"], "summary"), (std::vector<json>{"Imported 4 hosts from " + config_path}));
         ASSERT_EQ(value["entries"].size(), 1u);
         EXPECT_EQ(value["entries"][0]["kind"], "import");
         EXPECT_EQ(value["entries"][0]["hostId"], nullptr);
       }},

      // Settings: a partial record resets what it leaves out.
      {R"({"cmd":"getSettings"})", reply("settings"), {},
       [](const json& value, Names&) { EXPECT_EQ(value["autoLockMinutes"], 15); }},
      {R"({"cmd":"updateSettings","settings":{"autoLockMinutes":5}})", reply("settings"), {"settingsChanged"},
       [](const json& value, Names&) { EXPECT_EQ(value["autoLockMinutes"], 5); }},
      {R"({"cmd":"getSettings"})", reply("settings"), {},
       [](const json& value, Names&) { EXPECT_EQ(value["autoLockMinutes"], 5); }},
      {R"({"cmd":"updateSettings","settings":{"updateCheckIntervalHours":0}})",
       error("invalidInput", "the update interval must be at least 1 hour")},

      // Locked again, everything that needs the store is refused.
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"},
       [](const json& value, Names&) { EXPECT_EQ(value, json({{"state", "locked"}, {"passwordRequired", true}})); }},
      {R"({"cmd":"listTree"})", locked()},
      {R"({"cmd":"listKnownHosts"})", locked()},
      {R"({"cmd":"getSettings"})", locked()},
      {R"({"cmd":"updateSettings","settings":{}})", locked()},
      {R"({"cmd":"listActivity","query":{}})", locked()},
      {R"({"cmd":"importOpenSshConfig","path":"~/.ssh/lab_config"})", locked()},
  };
  run_steps(*api, steps, names);
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
