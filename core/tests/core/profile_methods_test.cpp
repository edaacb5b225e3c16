// Terminal profiles, trusted host keys and the imports of the OpenSSH
// client's files, through the whole request path against a real store, with
// real files in a private home folder and keys made by ssh-keygen.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/base/base64.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/known_host.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/session/terminal_profile.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qor::engine_test {
namespace {

namespace fs = std::filesystem;

test::KeyPair key(const std::string& type) {
  auto pair = test::make_key({.type = type});
  EXPECT_TRUE(pair) << pair.error();
  return pair ? *pair : test::KeyPair{};
}

// "type base64" of a key pair.
std::string type_and_blob(const test::KeyPair& pair) { return test::key_type_and_blob(pair.public_text); }
std::string blob_of(const test::KeyPair& pair) {
  const std::string line = type_and_blob(pair);
  return line.substr(line.find(' ') + 1);
}
// The reply value as the interface reads it, keys in their fixed order.
std::string report_text(int groups, int hosts, int credentials, int known_hosts,
                        const std::vector<std::string>& skipped) {
  std::string list;
  for (const std::string& text : skipped) list += (list.empty() ? "" : ",") + json::to_json(text);
  return R"({"groupsCreated":)" + std::to_string(groups) + R"(,"hostsCreated":)" + std::to_string(hosts) +
         R"(,"credentialsCreated":)" + std::to_string(credentials) + R"(,"knownHostsAdded":)" +
         std::to_string(known_hosts) + R"(,"skipped":[)" + list + "]}";
}

std::string fingerprint_of(const test::KeyPair& pair) {
  auto key = parse_public_key_line(pair.public_text);
  EXPECT_TRUE(key) << key.error();
  return key ? fingerprint_text(*key) : std::string();
}

class ProfileMethods : public InventoryApiTest {
 protected:
  void SetUp() override {
    InventoryApiTest::SetUp();
    auto home = test::TempDir::create("qor-home");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    fs::create_directories(home_->path() / ".ssh");
    env_.emplace();
    env_->set("HOME", home_->path().string());
  }
  void TearDown() override {
    env_.reset();
    InventoryApiTest::TearDown();
  }

  fs::path home() const { return home_->path(); }
  void write(const fs::path& path, std::string_view text) {
    auto written = test::write_file(path, text);
    ASSERT_TRUE(written) << written.error();
  }

  // pattern -> "keyType fingerprint source", from the listing request.
  std::map<std::string, std::string> known_hosts() {
    std::map<std::string, std::string> out;
    json::Value listed = ok(R"({"cmd":"listKnownHosts"})", "knownHosts");
    if (!listed.is_array()) return out;
    for (const json::Value& record : listed.as_array()) {
      out[text_of(record, "hostPattern")] =
          text_of(record, "keyType") + " " + text_of(record, "fingerprint") + " " + text_of(record, "source");
    }
    return out;
  }
  std::string stored_public_key(std::string_view pattern) {
    auto db = raw_database();
    auto select = db.prepare("SELECT public_key FROM known_hosts WHERE host_pattern=?1");
    EXPECT_TRUE(select);
    EXPECT_TRUE(select->bind(1, pattern));
    auto row = select->step();
    if (!row || !*row) return {};
    return select->text(0).value_or("");
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch()).count();
  }

  // The one import entry recorded since the test began.
  void expect_import_entry(const std::string& summary, const std::string& detail) {
    const std::vector<ActivityEntry> entries = activity();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, ActivityKind::Import);
    EXPECT_EQ(entries[0].summary, summary);
    EXPECT_EQ(entries[0].detail, detail);
    EXPECT_EQ(entries[0].host_id, std::nullopt);
    EXPECT_EQ(entries[0].account, std::nullopt);
    EXPECT_EQ(entries[0].at, now_ms());
  }

  std::optional<test::TempDir> home_;
  // HOME points at a private folder, so "~" is that folder for the test.
  std::optional<test::ScopedEnv> env_;
};

TEST_F(ProfileMethods, EveryMethodRefusesALockedVaultBeforeReadingAFile) {
  write(home() / ".ssh" / "known_hosts", "web ssh-ed25519 AAAA\n");
  lock_vault();
  const std::string commands[] = {
      R"({"cmd":"listProfiles"})",
      R"({"cmd":"saveProfile","profile":)" + json::to_json(TerminalProfile{}) + "}",
      R"({"cmd":"deleteProfile","id":")" + Uuid::v4().to_string() + R"("})",
      R"({"cmd":"listKnownHosts"})",
      R"({"cmd":"deleteKnownHost","id":")" + Uuid::v4().to_string() + R"("})",
      R"({"cmd":"importKnownHosts","path":null})",
      R"({"cmd":"importKnownHosts","path":"/no/such/file"})",
      R"({"cmd":"importOpenSshConfig","path":"/no/such/file","groupName":null})",
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
  EXPECT_TRUE(timeline().empty());
}

TEST_F(ProfileMethods, ProfilesAreSavedListedAndDeleted) {
  json::Value listed = ok(R"({"cmd":"listProfiles"})", "profiles");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  auto builtin = json::from_document<TerminalProfile>(listed.as_array()[0]);
  ASSERT_TRUE(builtin) << builtin.error().text();
  ASSERT_TRUE(builtin->is_default);

  TerminalProfile mine = *builtin;
  mine.id = Uuid::v4();
  mine.name = "Large print";
  mine.is_default = false;
  mine.font_size = 20;
  json::Value saved = ok(R"({"cmd":"saveProfile","profile":)" + json::to_json(mine) + "}", "profile");
  EXPECT_EQ(json::from_document<TerminalProfile>(saved).value_or(TerminalProfile{}), mine);
  EXPECT_EQ(timeline(), Events{"profilesChanged"});

  listed = ok(R"({"cmd":"listProfiles"})", "profiles");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(text_of(listed.as_array()[0], "id"), builtin->id.to_string()) << "the default comes first";
  EXPECT_EQ(text_of(listed.as_array()[1], "name"), "Large print");
  EXPECT_TRUE(timeline().empty()) << "listing publishes nothing";

  TerminalProfile bad = mine;
  bad.font_size = 100;
  const auto refusal = validate_profile(bad);
  ASSERT_FALSE(refusal);
  EXPECT_EQ(failure(R"({"cmd":"saveProfile","profile":)" + json::to_json(bad) + "}"),
            error_reply("invalidInput", refusal.error().message()));
  EXPECT_EQ(failure(R"({"cmd":"deleteProfile","id":)" + quoted(builtin->id.to_string()) + "}"),
            error_reply("invalidInput", "the default profile cannot be deleted"));
  EXPECT_TRUE(timeline().empty()) << "a refusal publishes nothing";
  EXPECT_TRUE(activity().empty()) << "profile requests record no activity";

  // A host that used the profile loses it, yet only the profiles changed.
  const std::string host_id = add_host("web", std::nullopt, R"({"profileId":)" + quoted(mine.id.to_string()) + "}");
  ok(R"({"cmd":"deleteProfile","id":)" + quoted(mine.id.to_string()) + "}", "unit");
  EXPECT_EQ(timeline(), Events{"profilesChanged"});
  EXPECT_EQ(get_host(*store(), *Uuid::parse(host_id))->overrides.profile_id, std::nullopt);
  EXPECT_EQ(ok(R"({"cmd":"listProfiles"})", "profiles").as_array().size(), 1u);
  EXPECT_EQ(activity().size(), 1u) << "only the host's creation was recorded";
}

TEST_F(ProfileMethods, KnownHostsAreListedByPatternAndDeletedById) {
  ASSERT_TRUE(save_known_host(*store(), "web", "ssh-ed25519", "SHA256:w", "ssh-ed25519 AAAA", "approved"));
  ASSERT_TRUE(save_known_host(*store(), "[db]:2222", "ssh-rsa", "SHA256:d", "ssh-rsa AAAA", "approved"));
  json::Value listed = ok(R"({"cmd":"listKnownHosts"})", "knownHosts");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(text_of(listed.as_array()[0], "hostPattern"), "[db]:2222");
  EXPECT_EQ(text_of(listed.as_array()[1], "hostPattern"), "web");
  EXPECT_EQ(listed.as_array()[0].find("publicKey"), nullptr) << "the listing leaves the key out";

  const std::string unknown = Uuid::v4().to_string();
  EXPECT_EQ(failure(R"({"cmd":"deleteKnownHost","id":)" + quoted(unknown) + "}"),
            error_reply("notFound", "not found: known host " + unknown));
  EXPECT_TRUE(timeline().empty());

  ok(R"({"cmd":"deleteKnownHost","id":)" + quoted(text_of(listed.as_array()[1], "id")) + "}", "unit");
  EXPECT_EQ(timeline(), Events{"knownHostsChanged"});
  EXPECT_EQ(known_hosts().size(), 1u);
  EXPECT_TRUE(activity().empty());
}

TEST_F(ProfileMethods, KnownHostsImportStoresEachDecodedKeyUnderEachPattern) {
  const test::KeyPair ed = key("ed25519");
  const test::KeyPair rsa = key("rsa");
  const test::KeyPair ecdsa = key("ecdsa");
  const test::KeyPair other = key("ed25519");

  // A host certificate: a key this import cannot trust as a plain host key.
  const test::KeyPair ca = key("ed25519");
  const auto signed_key = test::run_command(
      {"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "web", "-h", "-n", "web", ed.public_path.string()});
  ASSERT_TRUE(signed_key.ok()) << signed_key.err;
  auto cert = test::read_file(fs::path(ed.private_path.string() + "-cert.pub"));
  ASSERT_TRUE(cert) << cert.error();
  const std::string cert_line = cert->substr(0, cert->find_last_not_of("\n") + 1);
  const std::string cert_type = cert_line.substr(0, cert_line.find(' '));

  // A blob of a well-formed type name that no SSH client knows.
  const std::string unknown_type = "ssh-made-up";
  std::vector<std::uint8_t> blob{0, 0, 0, static_cast<std::uint8_t>(unknown_type.size())};
  blob.insert(blob.end(), unknown_type.begin(), unknown_type.end());
  blob.insert(blob.end(), {0, 0, 0, 1, 42});
  const std::string unknown_blob = base64_encode(std::span<const std::uint8_t>(blob));

  const std::string text =
      "# trusted by ssh\n"
      "web,10.0.0.5,*.corp " + type_and_blob(ed) + " web key\n" +
      "[10.0.0.5]:2222 " + type_and_blob(rsa) + "\n" +
      "db " + type_and_blob(ecdsa) + "\n" +
      "mislabelled ssh-rsa " + blob_of(other) + "\n" +
      "@cert-authority *.corp " + type_and_blob(ca) + "\n" +
      "|1|c2FsdA==|aGFzaA== " + type_and_blob(other) + "\n" +
      "bad1,bad2 ssh-ed25519 not*base64\n" +
      "short ssh-ed25519\n" +
      "certified " + cert_type + " " + cert_line.substr(cert_type.size() + 1) + "\n" +
      "strange " + unknown_type + " " + unknown_blob + "\n";
  write(home() / ".ssh" / "known_hosts", text);

  const std::vector<std::string> skipped = {
      "line 2: wildcard *.corp",
      "line 6: @cert-authority marker",
      "line 9: malformed",
      "1 hashed entry (host names are not recoverable)",
      "mislabelled: the line names the key type ssh-rsa but holds a ssh-ed25519 key; left out, as the SSH client "
      "ignores it",
      "bad1: unsupported key ssh-ed25519",
      "bad2: unsupported key ssh-ed25519",
      "certified: unsupported key " + cert_type,
      "strange: unsupported key ssh-made-up",
  };
  json::Value report = ok(R"({"cmd":"importKnownHosts","path":null})", "importReport");
  EXPECT_EQ(json::to_string(report), report_text(0, 0, 0, 4, skipped));
  EXPECT_EQ(timeline(), (Events{"knownHostsChanged", "activityAdded"}));

  const std::string path = (home() / ".ssh" / "known_hosts").string();
  expect_import_entry("Imported 4 host keys from " + path,
                      R"({"knownHostsAdded":4,"skipped":9,"source":"knownHosts"})");

  const std::map<std::string, std::string> expected = {
      {"web", "ssh-ed25519 " + fingerprint_of(ed) + " imported"},
      {"10.0.0.5", "ssh-ed25519 " + fingerprint_of(ed) + " imported"},
      {"[10.0.0.5]:2222", "ssh-rsa " + fingerprint_of(rsa) + " imported"},
      {"db", "ecdsa-sha2-nistp256 " + fingerprint_of(ecdsa) + " imported"},
  };
  EXPECT_EQ(known_hosts(), expected);
  EXPECT_EQ(stored_public_key("web"), type_and_blob(ed)) << "the key line without the file's comment";
  // A line whose type word contradicts its key is left out, as the SSH
  // client leaves it out, never stored under the key's own type.
  EXPECT_EQ(stored_public_key("mislabelled"), "");

  // The same file again adds nothing, reports the same, and is still
  // announced and recorded.
  report = ok(R"({"cmd":"importKnownHosts"})", "importReport");
  EXPECT_EQ(json::to_string(report), report_text(0, 0, 0, 0, skipped));
  EXPECT_EQ(timeline(), (Events{"knownHostsChanged", "activityAdded"}));
  const std::vector<ActivityEntry> entries = activity();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].summary, "Imported 0 host keys from " + path);
  EXPECT_EQ(known_hosts(), expected);
}

TEST_F(ProfileMethods, KnownHostsImportKeepsATrustedKeyAndReadsTheGivenPath) {
  const test::KeyPair old_key = key("ed25519");
  const test::KeyPair new_key = key("ed25519");
  const test::KeyPair rsa = key("rsa");
  ASSERT_TRUE(
      save_known_host(*store(), "web", "ssh-ed25519", fingerprint_of(old_key), type_and_blob(old_key), "approved"));
  // A stale file: another Ed25519 key for web, which must not replace the
  // approved one, and an RSA key for web, a type nothing is stored for yet.
  write(home() / "hosts.txt", "web " + type_and_blob(new_key) + "\nweb " + type_and_blob(rsa) + "\n");

  // "~/" names a file under the home folder; the summary shows it expanded.
  json::Value report = ok(R"({"cmd":"importKnownHosts","path":"~/hosts.txt"})", "importReport");
  EXPECT_EQ(json::to_string(report),
            report_text(0, 0, 0, 1, {"web: a different ssh-ed25519 key is already trusted; kept"}));
  expect_import_entry("Imported 1 host key from " + (home() / "hosts.txt").string(),
                      R"({"knownHostsAdded":1,"skipped":1,"source":"knownHosts"})");
  auto listed = list_known_hosts(*store());
  ASSERT_TRUE(listed);
  std::map<std::string, std::string> by_type;
  for (const KnownHostRecord& record : *listed) {
    EXPECT_EQ(record.host_pattern, "web");
    by_type[record.key_type] = record.fingerprint + " " + record.source;
  }
  EXPECT_EQ(by_type, (std::map<std::string, std::string>{{"ssh-ed25519", fingerprint_of(old_key) + " approved"},
                                                          {"ssh-rsa", fingerprint_of(rsa) + " imported"}}));

  // The same file again: the conflict is reported again, nothing is added.
  report = ok(R"({"cmd":"importKnownHosts","path":"~/hosts.txt"})", "importReport");
  EXPECT_EQ(json::to_string(report),
            report_text(0, 0, 0, 0, {"web: a different ssh-ed25519 key is already trusted; kept"}));

  // Any other path is read as it is, untrimmed.
  const fs::path elsewhere = home() / "other dir";
  fs::create_directories(elsewhere);
  write(elsewhere / "known", "db " + type_and_blob(old_key) + "\n");
  ok(R"({"cmd":"importKnownHosts","path":)" + quoted((elsewhere / "known").string()) + "}", "importReport");
  EXPECT_EQ(known_hosts().size(), 2u);
  EXPECT_EQ(failure(R"({"cmd":"importKnownHosts","path":)" + quoted(" " + (elsewhere / "known").string()) + "}"),
            error_reply("invalidInput",
                        "cannot read  " + (elsewhere / "known").string() + ": No such file or directory (os error 2)"));
}

TEST_F(ProfileMethods, AFileThatCannotBeReadFailsBothImportsAndChangesNothing) {
  write(home() / "latin1.txt", "Host caf\xE9\n");
  fs::create_directories(home() / "folder");
  // A sparse file of 1 GiB: refused at once, not read whole.
  write(home() / "huge", "Host a\n");
  fs::resize_file(home() / "huge", std::uintmax_t{1} << 30);
  ASSERT_EQ(::mkfifo((home() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string command;
    std::string message;
  };
  const std::string ssh = (home() / ".ssh").string();
  const Case cases[] = {
      {R"({"cmd":"importKnownHosts","path":null})",
       "cannot read " + ssh + "/known_hosts: No such file or directory (os error 2)"},
      {R"({"cmd":"importOpenSshConfig","path":null,"groupName":"x"})",
       "cannot read " + ssh + "/config: No such file or directory (os error 2)"},
      {R"({"cmd":"importKnownHosts","path":"~/latin1.txt"})",
       "cannot read " + (home() / "latin1.txt").string() + ": stream did not contain valid UTF-8"},
      {R"({"cmd":"importOpenSshConfig","path":"~/latin1.txt","groupName":null})",
       "cannot read " + (home() / "latin1.txt").string() + ": stream did not contain valid UTF-8"},
      {R"({"cmd":"importOpenSshConfig","path":"~/folder","groupName":null})",
       "cannot read " + (home() / "folder").string() + ": Is a directory (os error 21)"},
      {R"({"cmd":"importOpenSshConfig","path":"~/huge","groupName":null})",
       "cannot read " + (home() / "huge").string() + ": the file is too large (the limit is 16 MiB)"},
      {R"({"cmd":"importKnownHosts","path":"~/huge"})",
       "cannot read " + (home() / "huge").string() + ": the file is too large (the limit is 16 MiB)"},
      {R"({"cmd":"importOpenSshConfig","path":"~/fifo","groupName":null})",
       "cannot read " + (home() / "fifo").string() + ": not a regular file"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.command), error_reply("invalidInput", c.message)) << c.command;
  EXPECT_TRUE(timeline().empty());
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(list_groups(*store())->empty());
}

TEST_F(ProfileMethods, OpenSshConfigImportCreatesTheHostsAnnouncesAndRecordsThem) {
  const test::KeyPair id = key("ed25519");
  fs::copy_file(id.private_path, home() / ".ssh" / "id_work");
  write(home() / ".ssh" / "config",
        "Host web1 web2\n  HostName 10.0.0.5\n  User admin\n  IdentityFile ~/.ssh/id_work\n"
        "Host *\n  ServerAliveInterval 30\n");

  json::Value report = ok(R"({"cmd":"importOpenSshConfig","path":null,"groupName":"Work"})", "importReport");
  EXPECT_EQ(json::to_string(report), report_text(1, 2, 1, 0, {"Host * (wildcard pattern)"}));
  EXPECT_EQ(timeline(), (Events{"treeChanged", "credentialsChanged", "activityAdded"}));
  auto tree = json::from_document<Tree>(ok(R"({"cmd":"listTree"})", "tree"));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->groups.size(), 1u);
  EXPECT_EQ(tree->groups[0].name, "Work");
  ASSERT_EQ(tree->hosts.size(), 2u);
  // The entry lists the hosts it made, in the order the file names them, so
  // each host's own history shows the import.
  EXPECT_EQ(tree->hosts[0].name, "web1");
  expect_import_entry("Imported 2 hosts from " + (home() / ".ssh" / "config").string(),
                      R"({"credentialsCreated":1,"groupsCreated":1,"hostIds":[")" + tree->hosts[0].id.to_string() +
                          R"(",")" + tree->hosts[1].id.to_string() +
                          R"("],"hostsCreated":2,"skipped":1,"source":"openSshConfig"})");
  auto credentials = list_credentials(*store());
  ASSERT_TRUE(credentials);
  ASSERT_EQ(credentials->size(), 1u);
  EXPECT_EQ(credentials->front().label, "id_work");
  for (const Host& host : tree->hosts) {
    EXPECT_EQ(host.group_id, tree->groups[0].id);
    EXPECT_EQ(host.overrides.credential_id, credentials->front().id);
  }
}

TEST_F(ProfileMethods, OpenSshConfigImportOfNothingIsStillAnnouncedAndRecorded) {
  const struct {
    std::string text;
    std::string summary;
    std::string detail;
  } cases[] = {
      {"# no hosts here\n", "Imported 0 hosts from ",
       R"({"credentialsCreated":0,"groupsCreated":0,"hostIds":[],"hostsCreated":0,"skipped":0,"source":"openSshConfig"})"},
      // The made host's id stands where the text holds "{one}".
      {"Host one\n", "Imported 1 host from ",
       R"({"credentialsCreated":0,"groupsCreated":1,"hostIds":["{one}"],"hostsCreated":1,"skipped":0,"source":"openSshConfig"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = home() / ("config" + std::to_string(n++));
    write(file, c.text);
    ok(R"({"cmd":"importOpenSshConfig","path":)" + quoted(file.string()) + R"(,"groupName":null})", "importReport");
    EXPECT_EQ(timeline(), (Events{"treeChanged", "credentialsChanged", "activityAdded"})) << c.text;
    const std::vector<ActivityEntry> entries = activity();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().summary, c.summary + file.string());
    std::string detail = c.detail;
    if (const auto at = detail.find("{one}"); at != std::string::npos) {
      auto tree = json::from_document<Tree>(ok(R"({"cmd":"listTree"})", "tree"));
      ASSERT_TRUE(tree);
      const auto one = std::find_if(tree->hosts.begin(), tree->hosts.end(), [](const Host& h) { return h.name == "one"; });
      ASSERT_NE(one, tree->hosts.end());
      detail.replace(at, 5, one->id.to_string());
    }
    EXPECT_EQ(entries.back().detail, detail);
  }
}

TEST_F(ProfileMethods, AnOpenSshImportTheStoreRefusesIsTheReplyAndIsNotAnnounced) {
  write(home() / ".ssh" / "config", "Host a\n");
  EXPECT_EQ(failure(R"({"cmd":"importOpenSshConfig","path":"~/.ssh/config","groupName":"  "})"),
            error_reply("invalidInput", "a name is required"));
  EXPECT_TRUE(timeline().empty());
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(list_hosts(*store())->empty());
}

}  // namespace
}  // namespace qor::engine_test
