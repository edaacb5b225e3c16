// The host import's preview and apply against a real store: duplicates,
// new groups, jump hosts and credentials as the preview shows them, an
// import that does what the preview said, the digest guard and the template.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qor/hostimport/host_import.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/store.hpp"
#include "hostimport/import_store_test.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

using Texts = std::vector<std::string>;

class HostImportTest : public test::ImportStoreTest {
 protected:
  HostImportTest() : ImportStoreTest("qor-hostimport") {}

  HostImportSource csv(std::string_view text) {
    const auto path = temp_->path() / "hosts.csv";
    std::ofstream(path, std::ios::binary) << text;
    return HostImportSource{HostImportCsv{path.string()}};
  }

  HostImportPreview preview(const HostImportSource& source) {
    auto out = preview_host_import(*store_, source);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out : HostImportPreview{};
  }

  ImportReport apply(const HostImportPreview& shown, std::vector<std::uint32_t> rows) {
    auto out = import_hosts(*store_, HostImportInput{shown.source, shown.digest, std::move(rows)});
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out) return {};
    EXPECT_FALSE(out->error) << out->error->message();
    return out->report;
  }

  Host saved_host(std::string name, std::string address, std::uint16_t port, std::optional<Uuid> group = std::nullopt,
                  std::optional<std::string> username = std::nullopt) {
    HostInput input;
    input.name = std::move(name);
    input.address = std::move(address);
    input.port = port;
    input.group_id = group;
    input.overrides.username = std::move(username);
    auto host = create_host(*store_, input);
    EXPECT_TRUE(host) << (host ? "" : host.error().message());
    return host ? *host : Host{};
  }

  Group saved_group(std::string name, std::optional<std::string> username = std::nullopt) {
    GroupInput input;
    input.name = std::move(name);
    input.defaults.username = std::move(username);
    auto group = create_group(*store_, input);
    EXPECT_TRUE(group);
    return group ? *group : Group{};
  }

  std::map<std::string, Host> hosts_by_name() {
    std::map<std::string, Host> out;
    auto hosts = list_hosts(*store_);
    EXPECT_TRUE(hosts);
    for (Host& host : *hosts) out.emplace(host.name, std::move(host));
    return out;
  }

};

TEST_F(HostImportTest, PreviewShowsDuplicatesGroupsAndWarnings) {
  const Group team = saved_group("Team", "ops");
  saved_host("old-web", "WEB.example", 22, team.id);       // effective username ops from the group
  saved_host("old-db", "db.example", 22);                  // no username
  saved_group(" prod ");

  const HostImportPreview shown = preview(csv(
      "name,address,port,username,group,jump host\n"
      "web, web.example ,22,ops,Prod/Web,\n"   // duplicates old-web
      "web2,web.example,22,,Prod/Web,\n"       // another username: no duplicate
      "db,db.example,2222,,,\n"                // another port
      "db-again,db.example,2222,,,nowhere\n"   // same as the row before, jump host unknown
      "self,self.example,22,,,SELF\n"
      "bad,,22,,,\n"));
  ASSERT_EQ(shown.rows.size(), 6u);
  const auto& r = shown.rows;
  for (std::uint32_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].index, i);
  EXPECT_EQ(r[0].duplicate_of, "old-web");
  EXPECT_FALSE(r[0].selected);
  EXPECT_EQ(r[0].new_groups, (Texts{"Prod/Web"}));
  EXPECT_EQ(r[1].duplicate_of, std::nullopt);
  EXPECT_TRUE(r[1].selected);
  EXPECT_EQ(r[2].duplicate_of, std::nullopt);
  EXPECT_EQ(r[3].warnings, (Texts{"Jump host nowhere is not in the file or saved; imported without it",
                                  "Same address, port and username as line 4 (db)"}));
  EXPECT_TRUE(r[3].selected);
  EXPECT_EQ(r[4].warnings, Texts{"A host cannot be its own jump host; left out"});
  EXPECT_EQ(r[5].errors, Texts{"No address"});
  EXPECT_FALSE(r[5].selected);
  EXPECT_EQ(shown.source_label, "hosts.csv");

  // A preview writes nothing.
  auto groups = list_groups(*store_);
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->size(), 2u);
}

TEST_F(HostImportTest, ImportDoesWhatThePreviewShowed) {
  saved_group("prod");
  const HostImportPreview shown = preview(csv(
      "name,address,group,jump host,tags,notes\n"
      "bastion,10.0.0.1,Prod/Web,,a;b,first\n"
      "db,10.0.0.2,prod/web,bastion,,\n"
      "app,10.0.0.3,,Bastion,,\n"
      "broken,a b,,,,\n"));
  EXPECT_EQ(shown.rows[1].new_groups, (Texts{"prod/web"}));
  // Ticked rows in any order and repeated; numbers that match no row are ignored.
  const ImportReport report = apply(shown, {2, 0, 1, 1, 99});
  EXPECT_EQ(report.groups_created, 1u);  // Web under the saved prod, once
  EXPECT_EQ(report.hosts_created, 3u);
  EXPECT_EQ(report.credentials_created, 0u);
  EXPECT_EQ(report.known_hosts_added, 0u);
  EXPECT_EQ(report.skipped, Texts{"broken: Address a b is not a host name or IP address"});

  auto hosts = hosts_by_name();
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts["bastion"].tags, (Texts{"a", "b"}));
  EXPECT_EQ(hosts["bastion"].notes, "first");
  EXPECT_EQ(hosts["db"].group_id, hosts["bastion"].group_id);
  EXPECT_EQ(hosts["app"].group_id, std::nullopt);
  EXPECT_EQ(hosts["db"].overrides.jump_host_id, hosts["bastion"].id);
  EXPECT_EQ(hosts["app"].overrides.jump_host_id, hosts["bastion"].id);
}

TEST_F(HostImportTest, JumpHostRowLeftOutFallsBackToTheSavedHost) {
  const std::string text = "name,address,jump host\nbastion,10.0.0.1,\ndb,10.0.0.2,bastion\n";
  // No saved host of that name: the link is left to the user.
  HostImportPreview shown = preview(csv(text));
  ImportReport report = apply(shown, {1});
  EXPECT_EQ(report.skipped, Texts{"db: jump host bastion was not imported; link it by hand"});

  const Host saved = saved_host("Bastion", "192.0.2.1", 22);
  shown = preview(csv(text));
  report = apply(shown, {1});
  EXPECT_TRUE(report.skipped.empty()) << report.skipped.front();
  auto hosts = list_hosts(*store_);
  ASSERT_TRUE(hosts);
  std::size_t linked = 0;
  for (const Host& host : *hosts) linked += host.overrides.jump_host_id == saved.id;
  EXPECT_EQ(linked, 1u);
}

TEST_F(HostImportTest, SeveralRowsOfOneNameAndCredentials) {
  for (std::string_view label : {"Deploy", "deploy "}) {
    StoredSecret secret{StoredPassword{SecretBuffer(std::string_view("pw"))}};
    ASSERT_TRUE(create_credential(*store_, label, std::move(secret), {}));
  }
  const HostImportPreview shown = preview(csv(
      "name,address,jump host,credential\n"
      "bastion,10.0.0.1,,\n"
      "bastion,10.0.0.9,,\n"
      "db,10.0.0.2,bastion, DEPLOY \n"
      "app,10.0.0.3,,nobody\n"));
  EXPECT_EQ(shown.rows[2].warnings, (Texts{"Several rows are called bastion; the jump host is line 2 (bastion)",
                                           "Several credentials are called DEPLOY; using the first"}));
  EXPECT_EQ(shown.rows[3].warnings, Texts{"No saved credential is called nobody; imported without one"});
  const ImportReport report = apply(shown, {2, 3});
  EXPECT_EQ(report.skipped,
            (Texts{"db: Several rows are called bastion; the jump host is line 2 (bastion)",
                   "db: Several credentials are called DEPLOY; using the first",
                   "app: No saved credential is called nobody; imported without one",
                   "db: jump host bastion was not imported; link it by hand"}));
  auto credentials = list_credentials(*store_);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(hosts_by_name()["db"].overrides.credential_id, credentials->front().id);
}

TEST_F(HostImportTest, PuttyKeyFilesBecomeOneCredential) {
  const auto reg = temp_->path() / "sessions.reg";
  const std::string key = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";
  std::ofstream(reg) << "REGEDIT4\n\n"
                     << key << "one]\n\"HostName\"=\"10.0.0.1\"\n\"PublicKeyFile\"=\"C:\\\\Keys\\\\ops.ppk\"\n"
                     << key << "two]\n\"HostName\"=\"10.0.0.2\"\n\"PublicKeyFile\"=\"c:/keys/OPS.ppk\"\n"
                     << key << "three]\n\"HostName\"=\"10.0.0.3\"\n\"PublicKeyFile\"=\" C:\\\\Keys\\\\ops.ppk\"\n"
                     << key << "telnet]\n\"HostName\"=\"10.0.0.4\"\n\"Protocol\"=\"telnet\"\n";
  const HostImportPreview shown = preview(HostImportSource{HostImportPuttyRegFile{reg.string()}});
  ASSERT_EQ(shown.rows.size(), 4u);
  EXPECT_EQ(shown.rows[0].new_credential, "ops.ppk");
  EXPECT_EQ(shown.rows[1].new_credential, std::nullopt);
  EXPECT_EQ(shown.rows[2].new_credential, std::nullopt);
  EXPECT_EQ(shown.rows[0].new_groups, Texts{"Imported from PuTTY"});
  EXPECT_TRUE(shown.unknown_columns.empty());

  const ImportReport report = apply(shown, {0, 1, 2, 3});
  EXPECT_EQ(report.credentials_created, 1u);  // a missing key file still gives a credential
  EXPECT_EQ(report.hosts_created, 3u);
  EXPECT_EQ(report.groups_created, 1u);
  EXPECT_EQ(report.skipped, Texts{"telnet: Telnet session; only SSH sessions are imported"});
  auto credentials = list_credentials(*store_);
  ASSERT_TRUE(credentials);
  ASSERT_EQ(credentials->size(), 1u);
  EXPECT_EQ(credentials->front().kind, CredentialKind::KeyFile);
  EXPECT_EQ(credentials->front().key_summary, std::nullopt);
  for (auto& [name, host] : hosts_by_name()) EXPECT_EQ(host.overrides.credential_id, credentials->front().id) << name;

  // Imported again, the saved credential is found: no new one.
  const HostImportPreview again = preview(HostImportSource{HostImportPuttyRegFile{reg.string()}});
  EXPECT_EQ(again.rows[0].new_credential, std::nullopt);
  EXPECT_EQ(again.rows[0].duplicate_of, "one");
}

TEST_F(HostImportTest, ChangedSourceIsRefusedAndNothingIsStored) {
  const HostImportSource source = csv("address\n10.0.0.1\n");
  const HostImportPreview shown = preview(source);
  csv("address\n10.0.0.2\n");
  auto out = import_hosts(*store_, HostImportInput{source, shown.digest, {0}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "the source changed since the preview; preview it again");
  EXPECT_TRUE(hosts_by_name().empty());

  // No rows chosen: nothing is made, the rows with errors are still told.
  const HostImportPreview next = preview(csv("address\n10.0.0.1\na b\n"));
  const ImportReport report = apply(next, {});
  EXPECT_EQ(report.hosts_created, 0u);
  EXPECT_EQ(report.skipped, Texts{"a b: Address a b is not a host name or IP address"});
}

TEST_F(HostImportTest, AStoreErrorMidwayKeepsWhatWasMadeAndSaysSo) {
  // A group name the store refuses ends the import after the first host.
  const HostImportPreview shown =
      preview(csv("address,group\n10.0.0.1,\n10.0.0.2," + std::string(300, 'g') + "\n10.0.0.3,\n"));
  auto out = import_hosts(*store_, HostImportInput{shown.source, shown.digest, {0, 1, 2}});
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->report.hosts_created, 1u);
  EXPECT_EQ(hosts_by_name().size(), 1u);
}

TEST_F(HostImportTest, Template) {
  const auto path = temp_->path() / "template.csv";
  ASSERT_TRUE(save_host_import_template("  " + path.string()));
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.size(), 150u);
  EXPECT_EQ(text, kHostImportTemplate);
  // The template is itself an importable file.
  auto rows = parse_host_csv(text);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0].group_path, (Texts{"Prod", "Web"}));
  EXPECT_TRUE(rows->unknown_columns.empty());

  const auto missing = temp_->path() / "no" / "such" / "t.csv";
  auto refused = save_host_import_template(missing.string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("cannot write " + missing.string() + ": No such file"))
      << refused.error().message();
}

}  // namespace
}  // namespace qor
