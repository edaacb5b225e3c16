// Backups through the JSON API of the qor-api tool: encrypted and plain
// exports of chosen categories, inspection, previews with a conflict and a
// decision, merge and replace with their counts, events and activity, the
// backup passphrase and backups now pruned to `keep`, and the distinct
// errors of a wrong passphrase and a changed header field.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class BackupE2e : public ToolTest {};

std::string backup_host_input(const std::string& name, const std::string& credential) {
  return R"({"groupId":null,"name":")" + name + R"(","address":"192.0.2.10","port":22,"overrides":{"username":"alice",)"
         R"("credentialId":)" + credential +
         R"(},"tags":[],"color":null,"icon":null,"startDirectory":null,"monitoring":false,"serviceLinks":[],"notes":null})";
}

const std::vector<std::string> kBackupImportEvents = {
    "treeChanged",      "accountsChanged",      "credentialsChanged", "keyDeploymentsChanged", "knownHostsChanged",
    "profilesChanged",  "highlightSetsChanged", "dashboardsChanged",  "clipsChanged",          "forwardsChanged",
    "syncPairsChanged", "activityCleared",      "updateSettingsChanged", "activityAdded"};

std::vector<std::string> replace_events() {
  std::vector<std::string> out(kBackupImportEvents.begin(), kBackupImportEvents.end() - 1);
  out.insert(out.end(), {"forwardsChanged", "syncPairsChanged", "activityAdded"});
  return out;
}
const std::vector<std::string> kBackupReplaceEvents = replace_events();

TEST_F(BackupE2e, ExportInspectImportAndBackupsNow) {
  const fs::path dir = temp_->path() / "backups";
  fs::create_directories(dir);
  const std::string sealed = (temp_->path() / "sealed.qor").string();
  const std::string plain = (temp_->path() / "plain.qor").string();
  const std::string tampered = (temp_->path() / "tampered.qor").string();
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::vector<Step> setup = {
      {R"({"cmd":"exportBackup","input":{"path":")" + sealed + R"(","categories":["hosts"]}})", locked()},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"createCredential","input":{"label":"web login","secret":{"kind":"password","password":"s3cret"}}})",
       reply("credential"), {"credentialsChanged"},
       [](const json& v, Names& n) { n["key"] = v["id"]; }},
      {R"({"cmd":"createHost","input":)" + backup_host_input("web", "\"@key@\"") + "}", reply("host"),
       {"treeChanged", "activityAdded"}, [](const json& v, Names& n) { n["web"] = v["id"]; }},
      // Credentials only with a passphrase; chosen categories in their order.
      {R"({"cmd":"exportBackup","input":{"path":")" + plain + R"(","categories":["credentials","hosts"]}})",
       error("invalidInput", "credentials and keys are only exported with a passphrase")},
      {R"({"cmd":"exportBackup","input":{"path":")" + plain + R"(","categories":["settings","hosts"]}})",
       reply("backupExported"), {"activityAdded"},
       [](const json& v, Names&) {
         EXPECT_EQ(v["file"]["categories"], json::parse(R"(["hosts","settings"])"));
         EXPECT_FALSE(v["file"]["encrypted"].get<bool>());
         EXPECT_EQ(v["counts"]["hosts"], 1);
       }},
      {R"({"cmd":"exportBackup","input":{"path":")" + sealed +
           R"(","categories":["hosts","credentials"],"passphrase":"file passphrase"}})",
       reply("backupExported"), {"activityAdded"},
       [](const json& v, Names&) {
         EXPECT_TRUE(v["file"]["secretsIncluded"].get<bool>());
         EXPECT_EQ(v["counts"]["credentials"], 1);
       }},
      {R"({"cmd":"inspectBackup","path":")" + sealed + R"("})", reply("backupInfo"), {},
       [&](const json& v, Names&) {
         EXPECT_EQ(v["path"], sealed);
         EXPECT_EQ(v["formatVersion"], 3);
         EXPECT_TRUE(v["encrypted"].get<bool>());
         EXPECT_FALSE(v["automatic"].get<bool>());
       }},
      {R"({"cmd":"previewImport","source":{"path":")" + sealed + R"(","passphrase":"not the passphrase"}})",
       error("wrongPassword", "wrong password")},
      // The store moves on; the file's host now differs by name.
      {R"({"cmd":"updateHost","id":"@web@","input":)" + backup_host_input("web-renamed", "\"@key@\"") + "}", reply("host"),
       {"treeChanged"}},
      {R"({"cmd":"createHost","input":)" + backup_host_input("extra", "null") + "}", reply("host"),
       {"treeChanged", "activityAdded"}},
      {R"({"cmd":"previewImport","source":{"path":")" + sealed + R"(","passphrase":"file passphrase"}})",
       reply("importPreview"), {},
       [](const json& v, Names& n) {
         const json& item = find_by(v["items"], "id", n["web"]);
         EXPECT_EQ(item["status"], "conflict");
         EXPECT_EQ(item["differences"], json::parse(R"(["name"])"));
         EXPECT_EQ(find_by(v["items"], "id", n["key"])["status"], "same");
         EXPECT_EQ(v["replaceDeletes"]["hosts"], 2);
         EXPECT_EQ(v["replaceDeletes"]["credentials"], 1);
       }},
      {R"({"cmd":"importBackup","input":{"path":")" + sealed +
           R"(","passphrase":"file passphrase","mode":"merge","decisions":[{"kind":"host","id":"@web@","choice":"replace"}],)"
           R"("defaultChoice":"skip"}})",
       reply("backupImported"), kBackupImportEvents,
       [](const json& v, Names&) {
         EXPECT_EQ(v["replaced"]["hosts"], 1);
         EXPECT_EQ(v["added"]["hosts"], 0);
         EXPECT_EQ(v["unchanged"], 1);
         EXPECT_EQ(v["deleted"]["hosts"], 0);
       }},
      {R"({"cmd":"importBackup","input":{"path":")" + sealed +
           R"(","passphrase":"file passphrase","mode":"replaceAll","defaultChoice":"skip"}})",
       // The host that went takes its forwards and sync pairs along, which
       // those subsystems announce as they follow.
       reply("backupImported"), kBackupReplaceEvents,
       [](const json& v, Names&) {
         EXPECT_EQ(v["deleted"]["hosts"], 2);
         EXPECT_EQ(v["added"]["hosts"], 1);
         EXPECT_EQ(v["added"]["credentials"], 1);
       }},
      {R"({"cmd":"listTree"})", reply("tree"), {},
       [](const json& v, Names& n) {
         ASSERT_EQ(v["hosts"].size(), 1u);
         EXPECT_EQ(v["hosts"][0]["id"], n["web"]);
         EXPECT_EQ(v["hosts"][0]["name"], "web");
         EXPECT_EQ(v["hosts"][0]["overrides"]["credentialId"], n["key"]);
       }},
      // Automatic backups: a folder and a passphrase, then backups now.
      {R"({"cmd":"runBackupNow"})", error("invalidInput", "choose a folder for the backups")},
      {R"({"cmd":"setBackupSchedule","schedule":{"enabled":false,"folder":")" + dir.string() + R"(","keep":2}})",
       reply("backupStatus"), {"backupStatusChanged"}},
      {R"({"cmd":"runBackupNow"})", error("invalidInput", "set a backup passphrase first")},
      {R"({"cmd":"setBackupPassphrase","passphrase":"backup passphrase"})", reply("backupStatus"),
       {"backupStatusChanged"}, [](const json& v, Names&) { EXPECT_TRUE(v["passphraseSet"].get<bool>()); }},
  };
  run_steps(*api, setup, names);

  // Three backups now, the last two in the same second: all three names
  // differ, and pruning keeps two.
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    const Step step{R"({"cmd":"runBackupNow"})", reply("backupStatus"),
                    {"backupStatusChanged", "activityAdded", "backupStatusChanged"},
                    [&](const json& v, Names&) {
                      EXPECT_FALSE(v["running"].get<bool>());
                      EXPECT_TRUE(v["lastError"].is_null());
                      paths.push_back(v["lastBackupPath"]);
                    }};
    run_steps(*api, {step}, names);
  }
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_TRUE(fs::exists(paths[1]) && fs::exists(paths[2]));

  // A header field changed by hand: damaged, not a wrong passphrase.
  std::ifstream in(sealed, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto at = bytes.find("\"createdAt\":");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 12] = bytes[at + 12] == '1' ? '2' : '1';
  std::ofstream(tampered, std::ios::binary) << bytes;
  const std::vector<Step> last = {
      {R"({"cmd":"previewImport","source":{"path":")" + tampered + R"(","passphrase":"file passphrase"}})",
       error("invalidInput", "the backup file has been changed or damaged since it was written, so it cannot be read")},
      {R"({"cmd":"listActivity","query":{"kinds":["backupCreated"]}})", reply("activity"), {},
       [&](const json& v, Names&) {
         ASSERT_EQ(v["entries"].size(), 3u);
         EXPECT_EQ(v["entries"][0]["summary"],
                   "Automatic backup written to " + paths[2] + "; removed 1 older backup");
       }},
  };
  run_steps(*api, last, names);
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
