// The import through the request path, on a real store: previews with
// their items and counts, merges with decisions, replacing the file's
// categories, the events and activity that follow, and the errors of a
// wrong passphrase and a changed header.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/modules/backup/backup_parts.hpp"
#include "backup/backup_import.hpp"
#include "engine/modules/backup/backup_module.hpp"
#include "qor/backup/backup_file.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/events/event_bus.hpp"
// The section test writes each section through its own codec.
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/session/highlight.hpp"
#include "support/api_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qor::engine_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string quote_json(std::string_view text) { return json(std::string(text)).dump(); }

class BackupImportTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    auto folder = test::TempDir::create("qor-import");
    ASSERT_TRUE(folder);
    folder_.emplace(std::move(*folder));
    unlock_quick_vault();
  }
  json value(std::string_view command, std::string_view kind) {
    return json::parse(qor::json::to_string(ok(command, kind)));
  }
  std::string host_input(std::string_view name, std::string_view address) {
    return R"({"groupId":null,"name":)" + quote_json(name) + R"(,"address":)" + quote_json(address) +
           R"(,"port":22,"overrides":{"username":"alice"},"tags":[],"color":null,"icon":null,"startDirectory":null,)"
           R"("monitoring":false,"serviceLinks":[],"notes":null})";
  }
  std::string host(std::string_view name, std::string_view address) {
    return value(R"({"cmd":"createHost","input":)" + host_input(name, address) + "}", "host")["id"];
  }
  std::string account(const std::string& host_id, std::string_view label) {
    return value(R"({"cmd":"createAccount","input":{"owner":{"kind":"host","id":)" + quote_json(host_id) +
                     R"(},"label":)" + quote_json(label) + R"(,"username":"deploy","credentialId":null,"role":"user"}})",
                 "account")["id"];
  }
  std::string export_to(std::string_view name, std::string_view categories, std::string_view passphrase) {
    const std::string path = (folder_->path() / name).string();
    value(R"({"cmd":"exportBackup","input":{"path":)" + quote_json(path) + R"(,"categories":)" + std::string(categories) +
              R"(,"passphrase":)" + quote_json(passphrase) + "}}",
          "backupExported");
    return path;
  }
  json preview(const std::string& path, std::string_view passphrase) {
    return value(R"({"cmd":"previewImport","source":{"path":)" + quote_json(path) + R"(,"passphrase":)" + quote_json(passphrase) +
                     "}}",
                 "importPreview");
  }
  json import(const std::string& path, std::string_view passphrase, std::string_view mode, std::string_view decisions,
              std::string_view fallback = "skip") {
    return value(R"({"cmd":"importBackup","input":{"path":)" + quote_json(path) + R"(,"passphrase":)" + quote_json(passphrase) +
                     R"(,"mode":)" + quote_json(mode) + R"(,"decisions":)" + std::string(decisions) +
                     R"(,"defaultChoice":)" + quote_json(fallback) + "}}",
                 "backupImported");
  }
  std::vector<json> hosts() {
    const json tree = value(R"({"cmd":"listTree"})", "tree");
    return tree["hosts"].get<std::vector<json>>();
  }
  static const json* item_of(const json& preview, std::string_view kind, const std::string& id) {
    for (const json& item : preview["items"]) {
      if (item["kind"] == kind && item["id"] == id) return &item;
    }
    return nullptr;
  }
  std::optional<test::TempDir> folder_;
};

TEST_F(BackupImportTest, PreviewMergeAndReplace) {
  const std::string web = host("web", "192.0.2.10");
  const std::string admin = account(web, "admin");
  const std::string file = export_to("all.qor", R"(["hosts","settings"])", "import passphrase");

  // Against the store it came from, everything is the same.
  const json same = preview(file, "import passphrase");
  ASSERT_NE(item_of(same, "host", web), nullptr);
  EXPECT_EQ((*item_of(same, "host", web))["status"], "same");
  EXPECT_EQ((*item_of(same, "account", admin))["status"], "same");
  EXPECT_EQ(same["replaceDeletes"]["hosts"], 1);
  EXPECT_EQ(same["replaceDeletes"]["accounts"], 1);
  EXPECT_EQ(same["replaceDeletes"]["settings"], 1);
  EXPECT_EQ(same["counts"]["hosts"], 1);
  EXPECT_EQ(same["file"]["path"], file);

  // The store moves on: the host renamed, a second host added.
  value(R"({"cmd":"updateHost","id":)" + quote_json(web) + R"(,"input":)" + host_input("web-renamed", "192.0.2.10") + "}",
        "host");
  const std::string extra = host("extra", "192.0.2.20");
  const json changed = preview(file, "import passphrase");
  const json* item = item_of(changed, "host", web);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ((*item)["status"], "conflict");
  EXPECT_EQ((*item)["differences"], json::parse(R"(["name"])"));
  EXPECT_EQ((*item)["existingName"], "web-renamed");
  EXPECT_EQ((*item)["detail"], "alice@192.0.2.10:22");
  EXPECT_TRUE((*item)["keepBoth"].get<bool>());

  // Merge, keeping both: a copy with its own name beside the renamed host.
  EventLog events(core().events());
  const json both = import(file, "import passphrase", "merge",
                           R"([{"kind":"host","id":)" + quote_json(web) + R"(,"choice":"keepBoth"}])");
  EXPECT_EQ(both["added"]["hosts"], 1);
  EXPECT_EQ(both["added"]["accounts"], 1);
  EXPECT_EQ(both["deleted"]["hosts"], 0);
  std::vector<std::string> names;
  for (const json& h : hosts()) names.push_back(h["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"extra", "web", "web-renamed"}));
  std::vector<std::string> kinds;
  for (const Event& e : events.drain()) kinds.emplace_back(event_name(e.kind()));
  const std::vector<std::string> expected_head = {
      "treeChanged",     "accountsChanged",      "credentialsChanged", "keyDeploymentsChanged", "knownHostsChanged",
      "profilesChanged", "highlightSetsChanged", "dashboardsChanged",  "clipsChanged",          "forwardsChanged",
      "syncPairsChanged", "activityCleared"};
  ASSERT_GE(kinds.size(), expected_head.size() + 2);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 12), expected_head);
  EXPECT_EQ(kinds[12], "updateSettingsChanged");  // the settings were the same: no settingsChanged

  // Replace everything of the file's categories: the hosts not in the file go.
  const json replaced = import(file, "import passphrase", "replaceAll", "[]");
  EXPECT_EQ(replaced["deleted"]["hosts"], 3);
  EXPECT_EQ(replaced["added"]["hosts"], 1);
  EXPECT_EQ(replaced["added"]["accounts"], 1);
  EXPECT_EQ(replaced["unchanged"], 0);
  ASSERT_EQ(hosts().size(), 1u);
  EXPECT_EQ(hosts()[0]["id"], web);
  EXPECT_EQ(hosts()[0]["name"], "web");
  (void)extra;

  const json page = value(R"({"cmd":"listActivity","query":{"kinds":["backupImported"]}})", "activity");
  ASSERT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["entries"][0]["summary"],
            "Replaced everything from the backup " + file + ": added 1 host, 1 account, app settings");
  // The copy of the host came with its account.
  EXPECT_EQ(page["entries"][1]["summary"], "Imported the backup " + file + ": added 1 host, 1 account");
}

TEST_F(BackupImportTest, MergeReplacesOnlyWhatTheDecisionsSay) {
  const std::string web = host("web", "192.0.2.10");
  const std::string db = host("db", "192.0.2.11");
  const std::string file = export_to("two.qor", R"(["hosts"])", "import passphrase");
  for (const auto& [id, name, address] : {std::tuple{web, "web-2", "192.0.2.10"}, std::tuple{db, "db-2", "192.0.2.11"}}) {
    value(R"({"cmd":"updateHost","id":)" + quote_json(id) + R"(,"input":)" + host_input(name, address) + "}", "host");
  }
  // A later decision for the same item counts; the other takes the default.
  const json merged = import(file, "import passphrase", "merge",
                             R"([{"kind":"host","id":)" + quote_json(web) + R"(,"choice":"skip"},{"kind":"host","id":)" +
                                 quote_json(web) + R"(,"choice":"replace"}])",
                             "skip");
  EXPECT_EQ(merged["replaced"]["hosts"], 1);
  EXPECT_EQ(merged["added"]["hosts"], 0);
  EXPECT_EQ(merged["unchanged"], 1);
  std::map<std::string, std::string> by_id;
  for (const json& h : hosts()) by_id[h["id"]] = h["name"];
  EXPECT_EQ(by_id[web], "web");
  EXPECT_EQ(by_id[db], "db-2");
}

// A host and a group replaced from the file stay where the user has moved
// them since the export; only what the file says of them comes back.
TEST_F(BackupImportTest, AReplacedHostAndGroupKeepTheirPlaces) {
  const std::string web = host("web", "192.0.2.10");
  const std::string db = host("db", "192.0.2.11");
  // Two groups, so that moving the second to the top changes both places.
  value(R"({"cmd":"createGroup","input":{"parentId":null,"name":"ops","defaults":{},"color":null,"notes":null}})", "group");
  const std::string lab = value(R"({"cmd":"createGroup","input":{"parentId":null,"name":"lab","defaults":{},"color":null,"notes":null}})",
                                "group")["id"];
  const std::string file = export_to("places.qor", R"(["hosts"])", "import passphrase");
  const auto move = [&](std::string_view kind, const std::string& id) {
    ok(R"({"cmd":"moveNode","node":{"kind":")" + std::string(kind) + R"(","id":)" + quote_json(id) +
           R"(},"parent":null,"index":0})",
       "unit");
  };
  move("host", db);
  move("group", lab);
  value(R"({"cmd":"updateHost","id":)" + quote_json(db) + R"(,"input":)" + host_input("db-renamed", "192.0.2.11") + "}", "host");
  value(R"({"cmd":"updateGroup","id":)" + quote_json(lab) +
            R"(,"input":{"parentId":null,"name":"lab-renamed","defaults":{},"color":null,"notes":null}})",
        "group");
  const auto places = [&] {
    const json tree = value(R"({"cmd":"listTree"})", "tree");
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    for (const json& h : tree["hosts"]) out[h["id"]] = {h["sortOrder"], h["createdAt"]};
    for (const json& g : tree["groups"]) out[g["id"]] = {g["sortOrder"], 0};
    return out;
  };
  const auto before = places();
  const json merged = import(file, "import passphrase", "merge", "[]", "replace");
  EXPECT_EQ(merged["replaced"]["hosts"], 1) << merged.dump();
  EXPECT_EQ(merged["replaced"]["groups"], 1) << merged.dump();
  EXPECT_EQ(places(), before);
  std::map<std::string, std::string> names;
  for (const json& h : hosts()) names[h["id"]] = h["name"];
  EXPECT_EQ(names[db], "db");
  EXPECT_EQ(names[web], "web");
  const json tree = value(R"({"cmd":"listTree"})", "tree");
  for (const json& g : tree["groups"]) {
    if (g["id"] == lab) {
      EXPECT_EQ(g["name"], "lab");
    }
  }
}

// A copy kept beside the store's host takes the file's account of that host
// along, as a new account of the copy.
TEST_F(BackupImportTest, ACopiedHostBringsItsAccounts) {
  const std::string web = host("web", "192.0.2.10");
  account(web, "admin");
  const std::string file = export_to("copy.qor", R"(["hosts"])", "import passphrase");
  value(R"({"cmd":"updateHost","id":)" + quote_json(web) + R"(,"input":)" + host_input("web-2", "192.0.2.10") + "}",
        "host");
  const json both = import(file, "import passphrase", "merge", "[]", "keepBoth");
  EXPECT_EQ(both["added"]["hosts"], 1);
  EXPECT_EQ(both["added"]["accounts"], 1);
  EXPECT_EQ(both["unchanged"], 0);
  std::string copy;
  for (const json& h : hosts()) {
    if (h["name"] == "web") copy = h["id"];
  }
  ASSERT_FALSE(copy.empty());
  ASSERT_NE(copy, web);
  for (const std::string& id : {web, copy}) {
    const json accounts = value(R"({"cmd":"listAccounts","owner":{"kind":"host","id":)" + quote_json(id) + "}}", "accounts");
    ASSERT_EQ(accounts.size(), 1u) << id;
    EXPECT_EQ(accounts[0]["label"], "admin");
  }
}

// A host of the file that the store holds under another id: the file's
// workspace opens that store host, and no session id of the other run
// comes along.
TEST_F(BackupImportTest, WorkspacesFollowMatchedHosts) {
  const std::string web = host("web", "192.0.2.10");
  const std::string other_id = Uuid::v4().to_string();
  BackupPayload payload;
  Host same_key;
  same_key.id = *Uuid::parse(other_id);
  same_key.name = "WEB";
  same_key.address = " 192.0.2.10 ";
  same_key.port = 22;
  same_key.overrides.username = "alice";
  payload.hosts.push_back(same_key);
  auto workspace = qor::json::from_text<Workspace>(
      R"({"id":")" + Uuid::v4().to_string() + R"(","name":"Deploy","windows":[{"main":true,"tabs":[{"kind":"terminal",)"
      R"("title":"t","layout":{"kind":"leaf","title":"t","target":{"kind":"host","hostId":")" + other_id +
      R"("},"sessionId":")" + Uuid::v4().to_string() + R"("}}]}],"createdAt":1,"updatedAt":1})");
  ASSERT_TRUE(workspace) << workspace.error().text();
  payload.workspaces.push_back(*workspace);
  const std::string path = (folder_->path() / "workspace.qor").string();
  std::ofstream(path, std::ios::binary)
      << *write_plain_backup(payload, PlainBackupOptions{{BackupCategory::Hosts, BackupCategory::Workspaces}, 1, false, "x"});
  const json shown = preview(path, "");
  const json* matched_host = item_of(shown, "host", other_id);
  ASSERT_NE(matched_host, nullptr);
  EXPECT_EQ((*matched_host)["status"], "conflict");  // matched by key; the texts differ
  EXPECT_EQ((*matched_host)["differences"], json::parse(R"(["name","address"])"));
  const json merged = import(path, "", "merge", "[]");
  EXPECT_EQ(merged["added"]["workspaces"], 1);
  EXPECT_EQ(merged["added"]["hosts"], 0);
  const json listed = value(R"({"cmd":"listWorkspaces"})", "workspaces");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  ASSERT_EQ(listed[0]["windows"].size(), 1u) << listed.dump();
  const json& leaf = listed[0]["windows"][0]["tabs"][0]["layout"];
  EXPECT_EQ(leaf["target"]["hostId"], web);
  EXPECT_TRUE(leaf["sessionId"].is_null());
}

// An account whose owner neither side holds is compared, not taken for
// the same record: a merge would otherwise drop what the file says.
TEST_F(BackupImportTest, AnAccountWithoutItsOwnerIsAConflict) {
  const std::string web = host("web", "192.0.2.10");
  const std::string admin = account(web, "admin");
  BackupPayload payload;
  Account moved;
  moved.id = *Uuid::parse(admin);
  moved.owner = NodeRef::host(Uuid::v4());  // a host of another installation
  moved.label = "admin";
  moved.username = "deploy";
  payload.accounts.push_back(moved);
  const std::string path = (folder_->path() / "hand.qor").string();
  std::ofstream(path, std::ios::binary) << *write_plain_backup(payload, PlainBackupOptions{{BackupCategory::Hosts}, 1, false, "x"});
  const json shown = preview(path, "");
  const json* item = item_of(shown, "account", admin);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ((*item)["status"], "conflict");
  EXPECT_EQ((*item)["differences"], json::parse(R"(["owner"])"));
}

TEST_F(BackupImportTest, ReadingErrorsKeepTheStoreAsItWas) {
  host("web", "192.0.2.10");
  const std::string file = export_to("sealed.qor", R"(["hosts"])", "import passphrase");
  const auto wrong = error(R"({"cmd":"previewImport","source":{"path":)" + quote_json(file) + R"(,"passphrase":"not the one"}})");
  EXPECT_EQ(wrong.code, ErrorCode::WrongPassword);
  EXPECT_EQ(error(R"({"cmd":"importBackup","input":{"path":)" + quote_json(file) +
                  R"(,"mode":"merge","defaultChoice":"skip"}})")
                .message,
            std::string(backup_text::kNeedsPassphrase));
  // A header field changed by hand: the header is the cipher's associated data.
  auto bytes = read_backup_file(file);
  ASSERT_TRUE(bytes);
  const auto at = bytes->find("\"automatic\":false");
  ASSERT_NE(at, std::string::npos);
  bytes->replace(at, 17, "\"automatic\":true ");
  const std::string tampered = (folder_->path() / "tampered.qor").string();
  std::ofstream(tampered, std::ios::binary) << *bytes;
  const auto damaged = error(R"({"cmd":"importBackup","input":{"path":)" + quote_json(tampered) +
                             R"(,"passphrase":"import passphrase","mode":"replaceAll","defaultChoice":"skip"}})");
  EXPECT_EQ(damaged.code, ErrorCode::InvalidInput);
  EXPECT_EQ(damaged.message, std::string(backup_text::kDamaged));
  EXPECT_EQ(hosts().size(), 1u);
  const json page = value(R"({"cmd":"listActivity","query":{"kinds":["backupImported"]}})", "activity");
  EXPECT_TRUE(page["entries"].empty());
}

// A restore cut short right after its write committed, where a kill would
// cut it, still leaves its entry in the activity beside the records it wrote.
TEST_F(BackupImportTest, ARestoreStoppedAfterItsWriteKeepsItsActivityEntry) {
  host("web", "192.0.2.10");
  const std::string file = export_to("all.qor", R"(["hosts"])", "import passphrase");
  host("extra", "192.0.2.20");
  host("third", "192.0.2.30");

  ImportBackupInput input;
  input.path = file;
  input.passphrase.emplace(std::string_view("import passphrase"));
  input.mode = ImportMode::ReplaceAll;
  bool stopped_there = false;
  auto stopped = import_backup_file(core().module<BackupModule>().import_ports(), input, [&] {
    stopped_there = true;
    return false;
  });
  ASSERT_TRUE(stopped_there);
  ASSERT_FALSE(stopped);
  ASSERT_EQ(hosts().size(), 1u);
  const json page = value(R"({"cmd":"listActivity","query":{"kinds":["backupImported"]}})", "activity");
  ASSERT_EQ(page["entries"].size(), 1u);
  EXPECT_EQ(page["entries"][0]["summary"], "Replaced everything from the backup " + file + ": added 1 host");
  const json detail = json::parse(page["entries"][0]["detail"].get<std::string>());
  EXPECT_EQ(detail["deleted"]["hosts"], 3);
  EXPECT_EQ(detail["mode"], "replaceAll");
}

// Two hosts of a file with one id: the first comes in, the second is named
// among what was left out, and the report counts what was stored.
TEST_F(BackupImportTest, AFileHoldingOneHostIdTwiceAddsOneHost) {
  BackupPayload payload;
  Host first;
  first.id = Uuid::v4();
  first.name = "first";
  first.address = "192.0.2.10";
  first.port = 22;
  Host second = first;
  second.name = "second";
  second.address = "192.0.2.11";
  payload.hosts = {first, second};
  const std::string path = (folder_->path() / "twice.qor").string();
  std::ofstream(path, std::ios::binary) << *write_plain_backup(payload, PlainBackupOptions{{BackupCategory::Hosts}, 1, false, "x"});
  const std::string note = "Host second was left out: the file holds another host with the same id";

  const json shown = preview(path, "");
  EXPECT_EQ(shown["counts"]["hosts"], 1);
  EXPECT_EQ(shown["notes"], json::array({note}));
  for (const std::string_view mode : {"merge", "replaceAll"}) {
    const json outcome = import(path, "", mode, "[]", "replace");
    EXPECT_EQ(outcome["added"]["hosts"].get<int>() + outcome["replaced"]["hosts"].get<int>(), 1) << mode;
    EXPECT_EQ(outcome["skipped"], json::array({note})) << mode;
    ASSERT_EQ(hosts().size(), 1u) << mode;
    EXPECT_EQ(hosts()[0]["name"], "first") << mode;
  }
}

// Highlight sets and dashboards are kept as one whole list each: an import
// that changes none of their records writes nothing over the stored lists,
// whichever the mode.
TEST_F(BackupImportTest, AnImportThatChangesNoneOfAListLeavesTheListAlone) {
  HighlightSet mine;
  mine.id = "user:" + Uuid::v4().to_string();
  mine.name = "mine";
  HighlightRule rule;
  rule.id = Uuid::v4();
  rule.pattern = "x";
  mine.rules.push_back(rule);
  value(R"({"cmd":"saveHighlightSet","set":)" + qor::json::to_json(mine) + "}", "highlightSet");
  value(R"({"cmd":"saveDashboard","dashboard":{"id":"00000000-0000-0000-0000-000000000000","name":"wall",)"
        R"("view":"tiles","tiles":[]}})",
        "dashboard");
  host("web", "192.0.2.10");
  const json sets = value(R"({"cmd":"listHighlightSets"})", "highlightSets");
  const json boards = value(R"({"cmd":"listDashboards"})", "dashboards");
  ASSERT_EQ(boards.size(), 1u);
  const std::string file = export_to("hosts.qor", R"(["hosts"])", "import passphrase");
  for (const std::string_view mode : {"merge", "replaceAll"}) {
    import(file, "import passphrase", mode, "[]", "replace");
    EXPECT_EQ(value(R"({"cmd":"listHighlightSets"})", "highlightSets"), sets) << mode;
    EXPECT_EQ(value(R"({"cmd":"listDashboards"})", "dashboards"), boards) << mode;
  }
}

// A record given twice in one section, for each kind: the first stays, the
// next is left out with a note that names it.
TEST(BackupPayloadChecks, ARecordGivenTwiceStaysOnce) {
  const Uuid id = Uuid::v4();
  struct Case {
    std::function<void(BackupPayload&)> fill;
    std::function<std::size_t(const BackupPayload&)> left;
    std::string note;
  };
  const auto group = [&](std::string name) {
    Group g;
    g.id = id;
    g.name = std::move(name);
    return g;
  };
  const auto clip = [&](std::string text) {
    Clip c;
    c.id = id;
    c.text = std::move(text);
    return c;
  };
  const auto workspace = [&](std::string name) {
    Workspace w;
    w.id = id;
    w.name = std::move(name);
    return w;
  };
  const auto key = [](std::string data) {
    return KnownHostBackup{Uuid::v4(), "[192.0.2.10]:22", "ssh-ed25519", "SHA256:" + data, "ssh-ed25519 " + data,
                           "approved", 1};
  };
  const std::vector<Case> cases = {
      {[&](BackupPayload& p) { p.groups = {group("prod"), group("test")}; },
       [](const BackupPayload& p) { return p.groups.size(); },
       "Group test was left out: the file holds another group with the same id"},
      {[&](BackupPayload& p) { p.clips = {clip("uptime"), clip("df -h\nfree")}; },
       [](const BackupPayload& p) { return p.clips.size(); },
       "Clip df -h was left out: the file holds another clip with the same id"},
      {[&](BackupPayload& p) { p.workspaces = {workspace("ops"), workspace("dev")}; },
       [](const BackupPayload& p) { return p.workspaces.size(); },
       "Workspace dev was left out: the file holds another workspace with the same id"},
      {[&](BackupPayload& p) { p.known_hosts = {key("AAAAone"), key("AAAAtwo")}; },
       [](const BackupPayload& p) { return p.known_hosts.size(); },
       "The ssh-ed25519 key of [192.0.2.10]:22 was left out: the file holds another ssh-ed25519 key for "
       "[192.0.2.10]:22"},
  };
  for (const Case& c : cases) {
    BackupPayload p;
    c.fill(p);
    EXPECT_EQ(validate_backup_payload(backup_parts(), p), std::vector<std::string>{c.note});
    EXPECT_EQ(c.left(p), 1u) << c.note;
  }
}

// The record checks of a file's payload, section by section, in the order
// their notes come.
TEST(BackupPayloadChecks, LeaveOutWhatTheStoreWouldRefuse) {
  BackupPayload p;
  Group blank;
  blank.id = Uuid::v4();
  blank.name = "   ";
  p.groups = {blank};
  Host bad;
  bad.id = Uuid::v4();
  bad.name = "box";
  bad.port = 22;
  p.hosts = {bad};  // no address
  auto account = [](std::string label, std::string user) {
    Account a;
    a.id = Uuid::v4();
    a.owner = NodeRef::host(Uuid::v4());
    a.label = std::move(label);
    a.username = std::move(user);
    return a;
  };
  p.accounts = {account("DEFAULT", "root"), account("default admin", "root"), account("trailing", "deploy "),
                account("inside", "de ploy")};
  Dashboard many;
  many.id = Uuid::v4();
  many.name = "many";
  many.tiles.resize(1001);
  Dashboard kept;
  kept.id = Uuid::v4();
  kept.name = "  wall  ";
  kept.tiles.resize(1000);
  kept.tiles[0].w = 0;
  kept.tiles[0].h = 30;
  p.dashboards = {many, kept};
  HighlightSet fresh;
  fresh.name = "mine";
  HighlightSet builtin;
  builtin.id = "builtin:errors";
  builtin.name = "Errors";
  p.highlight_sets = {fresh, builtin};
  Clip at_limit, over, blank_clip;
  at_limit.id = Uuid::v4();
  at_limit.text = std::string(262144, 'x');
  over.id = Uuid::v4();
  over.text = std::string(262145, 'x');
  blank_clip.id = Uuid::v4();
  blank_clip.text = " \n ";
  p.clips = {at_limit, over, blank_clip};
  p.known_hosts = {KnownHostBackup{Uuid::v4(), "web", "ssh-ed25519", "SHA256:x", "", "manual", 1}};
  TerminalProfile narrow = default_terminal_profile();
  narrow.name = "narrow";
  narrow.palette.resize(15);
  p.profiles = {narrow};
  AppSettings settings;
  settings.update_base_url = "HTTPS://updates.example";
  p.settings = settings;

  const auto notes = validate_backup_payload(backup_parts(), p);
  ASSERT_EQ(notes.size(), 8u);
  EXPECT_EQ(notes[0], "A group without a valid name was left out");
  EXPECT_EQ(notes[1].rfind("Host box was left out: ", 0), 0u) << notes[1];
  EXPECT_EQ(notes[2], "Account DEFAULT was left out (not valid)");
  EXPECT_EQ(notes[3], "Account inside was left out (not valid)");
  EXPECT_EQ(notes[4], "Highlight set Errors was left out: built-in sets cannot be changed; save a copy instead");
  EXPECT_EQ(notes[5], "Profile narrow was left out (not valid)");
  EXPECT_EQ(notes[6], "A dashboard without a valid name was left out");
  EXPECT_EQ(notes[7], "The app settings in the file are not valid and were left out");
  ASSERT_EQ(p.accounts.size(), 2u);
  EXPECT_EQ(p.accounts[0].label, "default admin");
  ASSERT_EQ(p.highlight_sets.size(), 1u);
  EXPECT_EQ(p.highlight_sets[0].id.rfind("user:", 0), 0u);
  ASSERT_EQ(p.dashboards.size(), 1u);
  EXPECT_EQ(p.dashboards[0].name, "wall");
  EXPECT_EQ(p.dashboards[0].tiles[0].w, 1u);
  EXPECT_EQ(p.dashboards[0].tiles[0].h, 12u);
  ASSERT_EQ(p.clips.size(), 1u);
  EXPECT_EQ(p.clips[0].text.size(), 262144u);
  EXPECT_TRUE(p.known_hosts.empty());
  EXPECT_FALSE(p.settings);

  BackupPayload fine;
  AppSettings https;
  https.update_base_url = "https://";
  fine.settings = https;
  EXPECT_TRUE(validate_backup_payload(backup_parts(), fine).empty());
  EXPECT_TRUE(fine.settings);
}

// Every host and workspace the import writes carries the import's time as
// its last change; a host that replaces the store's own keeps the store's
// creation time, the others keep the file's.
TEST(ApplyBackup, WrittenHostsAndWorkspacesCarryTheImportsTime) {
  constexpr std::int64_t kNow = 1'766'000'000'000;
  const auto make_host = [](std::string name, std::int64_t created, std::int64_t updated) {
    Host h;
    h.id = Uuid::v4();
    h.name = std::move(name);
    h.address = "192.0.2.10";
    h.port = 22;
    h.created_at = created;
    h.updated_at = updated;
    return h;
  };
  BackupPayload current;
  current.hosts.push_back(make_host("replaced", 50, 60));
  current.hosts.push_back(make_host("kept-both", 70, 80));
  BackupPayload file;
  file.hosts.push_back(make_host("new", 100, 200));
  Host replacing = current.hosts[0];
  replacing.address = "192.0.2.99";
  replacing.created_at = 110;
  replacing.updated_at = 210;
  file.hosts.push_back(replacing);
  Host other = current.hosts[1];
  other.address = "192.0.2.98";
  other.created_at = 120;
  other.updated_at = 220;
  file.hosts.push_back(other);
  Workspace workspace;
  workspace.id = Uuid::v4();
  workspace.name = "ops";
  workspace.created_at = 130;
  workspace.updated_at = 230;
  file.workspaces.push_back(workspace);

  const ImportPlan plan = plan_backup_import(backup_parts(), file, current);
  const std::map<std::pair<ObjectKind, std::string>, ImportChoice> decisions{
      {{ObjectKind::Host, other.id.to_string()}, ImportChoice::KeepBoth}};
  const AppliedImport applied = apply_backup(backup_parts(), plan, decisions, ImportChoice::Replace, kNow);

  std::map<std::string, std::pair<std::int64_t, std::int64_t>> times;
  for (const Host& h : applied.set.records.hosts) times[h.name] = {h.created_at, h.updated_at};
  const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected{
      {"new", {100, kNow}}, {"replaced", {50, kNow}}, {"kept-both (imported)", {120, kNow}}};
  EXPECT_EQ(times, expected);
  ASSERT_EQ(applied.set.records.workspaces.size(), 1u);
  EXPECT_EQ(applied.set.records.workspaces[0].created_at, 130);
  EXPECT_EQ(applied.set.records.workspaces[0].updated_at, kNow);
}

// A known host the file brings, added or replacing the store's key for the
// same pattern, is stored as imported whatever source the file gives it.
TEST(ApplyBackup, RestoredKnownHostsAreStoredAsImported) {
  const auto key = [](std::string pattern, std::string data, std::string source) {
    return KnownHostBackup{Uuid::v4(), std::move(pattern), "ssh-ed25519", "SHA256:" + data, "ssh-ed25519 " + data,
                           std::move(source), 1000};
  };
  BackupPayload current;
  current.known_hosts.push_back(key("[192.0.2.10]:22", "AAAAold", "approved"));
  BackupPayload file;
  file.known_hosts.push_back(key("[192.0.2.10]:22", "AAAAnew", "approved"));
  file.known_hosts.push_back(key("[192.0.2.20]:22", "AAAAadded", "discovery"));
  file.known_hosts.push_back(key("[192.0.2.30]:22", "AAAAother", "approved"));

  const ImportPlan plan = plan_backup_import(backup_parts(), file, current);
  const AppliedImport applied = apply_backup(backup_parts(), plan, {}, ImportChoice::Replace, 1);
  EXPECT_EQ(applied.outcome.replaced.known_hosts, 1u);
  EXPECT_EQ(applied.outcome.added.known_hosts, 2u);
  ASSERT_EQ(applied.set.records.known_hosts.size(), 3u);
  for (const KnownHostBackup& k : applied.set.records.known_hosts) {
    EXPECT_EQ(k.source, "imported") << k.host_pattern;
    EXPECT_EQ(k.added_at, 1000) << k.host_pattern;
  }
}

// An import meets the kinds only through the parts: a kind no part merged
// would be left out of every import without a note, and one merged by two
// parts would be counted and written twice.
TEST(ApplyBackup, EveryKindIsMatchedDescribedAndWrittenByOnePart) {
  std::map<ObjectKind, int> merged;
  for (const BackupPart& part : backup_parts().parts()) {
    for (const BackupMerge& merge : part.merges) {
      if (!merge.kind) continue;
      ++merged[*merge.kind];
      EXPECT_TRUE(merge.ids && merge.match && merge.describe && merge.write)
          << json_enum_names(*merge.kind)[static_cast<std::size_t>(*merge.kind)];
    }
  }
  for (std::size_t k = 0; k < kObjectKindCount; ++k) {
    EXPECT_EQ(merged[static_cast<ObjectKind>(k)], 1) << json_enum_names(ObjectKind{})[k];
  }
}

template <class T>
void put_one(std::vector<T>& list) {
  list.emplace_back();
}
template <class T>
void put_one(std::optional<T>& value) {
  value.emplace();
}
template <class T>
void put_one(std::optional<std::vector<T>>& value) {
  value.emplace(1);
}

// Each part cuts its own sections to the file's categories: a section no
// part cuts would go into every file whatever the user chose, and one cut
// by a part that does not carry it could empty a chosen category.
TEST(ApplyBackup, EverySectionIsCutToTheChosenCategories) {
  BackupPayload full;
  std::apply([&](const auto&... section) { (put_one(full.*section.member), ...); }, BackupPayload::json_fields().fields);
  std::vector<BackupCategory> every;
  for (std::size_t i = 0; i < kBackupCategoryCount; ++i) every.push_back(static_cast<BackupCategory>(i));

  BackupPayload none = clone_payload(full);
  backup_parts().keep(none, {}, false);
  BackupPayload all = clone_payload(full);
  backup_parts().keep(all, every, true);
  const BackupPayload empty;
  const auto check = [&](const auto& section) {
    EXPECT_EQ(::qor::json::to_json(none.*section.member), ::qor::json::to_json(empty.*section.member))
        << section.key << " with nothing chosen";
    EXPECT_EQ(::qor::json::to_json(all.*section.member), ::qor::json::to_json(full.*section.member))
        << section.key << " with everything chosen";
  };
  std::apply([&](const auto&... section) { (check(section), ...); }, BackupPayload::json_fields().fields);
}

}  // namespace
}  // namespace qor::engine_test
