// Importing an OpenSSH client configuration into a real store: the group,
// key-file credentials, hosts and jump-host links it creates, and what it
// reports instead of creating.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "qor/hostimport/jump_host_text.hpp"
#include "qor/hostimport/openssh_import.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/store/store.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

class OpenSshImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = test::TempDir::create("qor-sshimport");
    ASSERT_TRUE(temp) << temp.error();
    temp_.emplace(std::move(*temp));
    std::array<std::byte, kDataKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(i * 5 + 3);
    auto store = Store::open(temp_->path() / "qorvane.db", key, temp_->path() / "backups");
    ASSERT_TRUE(store) << store.error().debug();
    store_ = *store;
  }

  ImportReport import(std::string_view text, std::optional<std::string> group_name = std::nullopt) {
    auto report = import_openssh_config(*store_, text, group_name);
    EXPECT_TRUE(report) << (report ? "" : report.error().debug());
    return report ? *report : ImportReport{};
  }

  std::map<std::string, Host> hosts_by_name() {
    std::map<std::string, Host> out;
    auto hosts = list_hosts(*store_);
    EXPECT_TRUE(hosts);
    for (Host& host : *hosts) out.emplace(host.name, std::move(host));
    return out;
  }

  std::map<std::string, CredentialRecord> credentials_by_label() {
    std::map<std::string, CredentialRecord> out;
    auto credentials = list_credentials(*store_);
    EXPECT_TRUE(credentials);
    for (CredentialRecord& credential : *credentials) out.emplace(credential.label, std::move(credential));
    return out;
  }

  std::optional<test::TempDir> temp_;
  std::shared_ptr<Store> store_;
};

TEST_F(OpenSshImportTest, CreatesOneGroupWithTheHostsAndTheirSettings) {
  const ImportReport report = import(
      "Host web1 web2\n"
      "  HostName 10.0.0.5\n"
      "  User admin\n"
      "  Port 2222\n"
      "Host db\n"
      "Host *\n"
      "  User everyone\n");
  EXPECT_EQ(report, (ImportReport{1, 3, 0, 0, {"Host * (wildcard pattern)"}}));

  auto groups = list_groups(*store_);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->front().name, "Imported from OpenSSH");
  EXPECT_EQ(groups->front().parent_id, std::nullopt);
  EXPECT_EQ(groups->front().defaults, InheritableSettings{});

  auto hosts = hosts_by_name();
  ASSERT_EQ(hosts.size(), 3u);
  for (const char* name : {"web1", "web2"}) {
    const Host& web = hosts.at(name);
    EXPECT_EQ(web.address, "10.0.0.5") << name;
    EXPECT_EQ(web.port, 2222) << name;
    EXPECT_EQ(web.overrides.username, "admin") << name;
  }
  const Host& db = hosts.at("db");
  EXPECT_EQ(db.address, "db") << "the name is the address without a HostName";
  EXPECT_EQ(db.port, 22);
  EXPECT_EQ(db.group_id, groups->front().id);
  EXPECT_EQ(db.overrides, InheritableSettings{});
  EXPECT_EQ(db.tags, std::vector<std::string>{"imported"});
  EXPECT_EQ(db.notes, std::nullopt);
}

TEST_F(OpenSshImportTest, TheGroupTakesTheGivenName) {
  import("Host a\n", "Lab machines");
  auto groups = list_groups(*store_);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->front().name, "Lab machines");
}

TEST_F(OpenSshImportTest, AFileWithoutHostsCreatesNoGroup) {
  const ImportReport report = import("# only a comment\nUser nobody\nHost *\nInclude other\n");
  EXPECT_EQ(report, (ImportReport{0, 0, 0, 0, {"Host * (wildcard pattern)", "line 4: Include other"}}));
  auto groups = list_groups(*store_);
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->empty());
}

TEST_F(OpenSshImportTest, AGroupTheStoreRefusesEndsTheImportWithItsError) {
  auto report = import_openssh_config(*store_, "Host a\n IdentityFile ~/.ssh/id\n", std::string("   "));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), CoreError::invalid_input("a name is required"));
  EXPECT_TRUE(list_groups(*store_)->empty());
  EXPECT_TRUE(list_credentials(*store_)->empty());
  EXPECT_TRUE(list_hosts(*store_)->empty());
}

TEST_F(OpenSshImportTest, EachDistinctFirstKeyFileBecomesOneKeyFileCredential) {
  auto home = test::TempDir::create("qor-home");
  ASSERT_TRUE(home) << home.error();
  test::ScopedEnv env;
  env.set("HOME", home->path().string());
  std::filesystem::create_directories(home->path() / ".ssh");
  auto plain = test::make_key({.type = "ed25519"});
  ASSERT_TRUE(plain) << plain.error();
  std::filesystem::copy_file(plain->private_path, home->path() / ".ssh" / "id_lab");
  auto locked = test::make_key({.type = "ed25519", .passphrase = "secret words"});
  ASSERT_TRUE(locked) << locked.error();

  const std::string text =
      "Host a\n IdentityFile ~/.ssh/id_lab\n IdentityFile " + locked->private_path.string() +
      "\n"
      "Host b\n IdentityFile \"~/.ssh/id_lab\"\n"
      "Host c\n IdentityFile ~/.ssh/id_lab\n"
      "Host d\n IdentityFile " + locked->private_path.string() +
      "\n"
      "Host e\n IdentityFile ~/.ssh/missing_key\n"
      "Host f\n IdentityFile /\n"
      "Host g\n";
  const ImportReport report = import(text);
  EXPECT_EQ(report, (ImportReport{1, 7, 4, 0, {}}));

  auto lab_key = parse_public_key_line(plain->public_text);
  ASSERT_TRUE(lab_key) << lab_key.error();
  auto credentials = credentials_by_label();
  ASSERT_EQ(credentials.size(), 4u);
  const CredentialRecord& lab = credentials.at("id_lab");
  EXPECT_EQ(lab.kind, CredentialKind::KeyFile);
  EXPECT_EQ(lab.key_path, "~/.ssh/id_lab") << "the path as written, not expanded";
  EXPECT_EQ(lab.key_summary, "ssh-ed25519 " + fingerprint_text(*lab_key));
  EXPECT_FALSE(lab.has_passphrase);
  EXPECT_FALSE(lab.has_certificate);
  auto secret = credential_secret(*store_, lab.id);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->secret, (StoredSecret{StoredKeyFile{SecretBuffer(std::string_view("~/.ssh/id_lab")), {}, {}}}));

  const std::string locked_name = locked->private_path.filename().string();
  EXPECT_EQ(credentials.at(locked_name).key_summary, std::nullopt) << "an encrypted key gives no summary";
  EXPECT_EQ(credentials.at(locked_name).key_path, locked->private_path.string());
  EXPECT_EQ(credentials.at("missing_key").key_summary, std::nullopt);
  EXPECT_EQ(credentials.at("/").key_path, "/") << "a path without a file name is its own label";

  auto hosts = hosts_by_name();
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(hosts.at(name).overrides.credential_id, lab.id) << name;
  EXPECT_EQ(hosts.at("d").overrides.credential_id, credentials.at(locked_name).id);
  EXPECT_EQ(hosts.at("e").overrides.credential_id, credentials.at("missing_key").id);
  EXPECT_EQ(hosts.at("g").overrides.credential_id, std::nullopt);
}

TEST_F(OpenSshImportTest, ACredentialTheStoreRefusesEndsTheImportAndStoresNothing) {
  const std::string long_name(201, 'k');
  auto report =
      import_openssh_config(*store_, "Host a\n IdentityFile /keys/id_a\nHost b\n IdentityFile /keys/" + long_name + "\n",
                            std::nullopt);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), CoreError::invalid_input("the name is too long (200 characters max)"));
  EXPECT_TRUE(list_groups(*store_)->empty()) << "the import is one transaction";
  EXPECT_TRUE(list_credentials(*store_)->empty());
  EXPECT_TRUE(list_hosts(*store_)->empty());
}

TEST_F(OpenSshImportTest, AnImportThatMakesNoHostKeepsNoGroupOrCredential) {
  const ImportReport report = import("Host slash\n HostName a/b\n IdentityFile ~/.ssh/id_x\nHost zero\n Port 0\n");
  EXPECT_EQ(report, (ImportReport{0, 0, 0, 0,
                                  {"Host slash: the address must be a host name or IP address only",
                                   "Host zero: the port must be between 1 and 65535"}}));
  EXPECT_TRUE(list_groups(*store_)->empty());
  EXPECT_TRUE(list_credentials(*store_)->empty());
}

TEST_F(OpenSshImportTest, HostsTheStoreRefusesAndRepeatedNamesAreReported) {
  const ImportReport report = import(
      "Host good\n"
      "Host slash\n HostName 10.0.0.0/24\n"
      "Host good\n User second\n"
      "Host zero\n Port 0\n"
      "Host late\n");
  EXPECT_EQ(report, (ImportReport{1, 2, 0, 0,
                                  {"Host slash: the address must be a host name or IP address only",
                                   "Host good (duplicate)", "Host zero: the port must be between 1 and 65535"}}));
  auto hosts = hosts_by_name();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts.at("good").overrides.username, std::nullopt) << "the first block of a name is the one imported";
  EXPECT_TRUE(hosts.contains("late"));
}

TEST_F(OpenSshImportTest, ProxyJumpLinksTheLastHopToAnImportedHost) {
  const ImportReport report = import(
      "Host bastion\n HostName 192.0.2.1\n"
      "Host inner\n ProxyJump admin@outer:22, bastion:2222\n"
      "Host lonely\n ProxyJump elsewhere.example.com\n"
      "Host self\n ProxyJump self\n"
      "Host off\n ProxyJump none\n"
      "Host a\n ProxyJump b\n"
      "Host b\n ProxyJump a\n");
  EXPECT_EQ(report.hosts_created, 7u);
  EXPECT_EQ(report.skipped, (std::vector<std::string>{
                                "Host lonely: ProxyJump elsewhere.example.com is not a saved host; link it by hand",
                                "Host self: ProxyJump self is not a saved host; link it by hand",
                                "Host b: ProxyJump not linked (the jump host chain loops back on itself)",
                            }));
  auto hosts = hosts_by_name();
  EXPECT_EQ(hosts.at("inner").overrides.jump_host_id, hosts.at("bastion").id);
  EXPECT_EQ(hosts.at("a").overrides.jump_host_id, hosts.at("b").id);
  EXPECT_EQ(hosts.at("b").overrides.jump_host_id, std::nullopt) << "the refused link changed nothing";
  for (const char* name : {"bastion", "lonely", "self", "off"}) {
    EXPECT_EQ(hosts.at(name).overrides.jump_host_id, std::nullopt) << name;
  }
  EXPECT_EQ(hosts.at("inner").tags, std::vector<std::string>{"imported"}) << "linking keeps the host's settings";
}

// A long chain in which the first host jumps through the last: every link
// is made but the one that closes the loop, and the refusal keeps the place
// of its entry among the other sentences.
TEST_F(OpenSshImportTest, ALongJumpChainIsLinkedUpToTheLinkThatClosesItsLoop) {
  constexpr int kHosts = 300;
  std::string text = "Host h0\n ProxyJump h" + std::to_string(kHosts - 1) + "\n";
  for (int i = 1; i < kHosts; ++i) {
    text += "Host h" + std::to_string(i) + "\n ProxyJump h" + std::to_string(i - 1) + "\n";
    if (i == kHosts / 2) text += "Host stray\n ProxyJump nowhere\n";
  }
  const ImportReport report = import(text);
  EXPECT_EQ(report.hosts_created, static_cast<std::uint32_t>(kHosts + 1));
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{"Host stray: ProxyJump nowhere is not a saved host; link it by hand",
                                      "Host h" + std::to_string(kHosts - 1) +
                                          ": ProxyJump not linked (the jump host chain loops back on itself)"}));
  auto hosts = hosts_by_name();
  EXPECT_EQ(hosts.at("h0").overrides.jump_host_id, hosts.at("h" + std::to_string(kHosts - 1)).id);
  for (int i = 1; i < kHosts - 1; ++i) {
    EXPECT_EQ(hosts.at("h" + std::to_string(i)).overrides.jump_host_id, hosts.at("h" + std::to_string(i - 1)).id) << i;
  }
  EXPECT_EQ(hosts.at("h" + std::to_string(kHosts - 1)).overrides.jump_host_id, std::nullopt);
  for (const auto& [name, host] : hosts) EXPECT_TRUE(check_jump_host(*store_, host.id).has_value()) << name;
}

TEST_F(OpenSshImportTest, AJumpToAHostTheStoreRefusedIsNotLinked) {
  const ImportReport report = import("Host broken\n HostName a/b\nHost inner\n ProxyJump broken\n");
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{"Host broken: the address must be a host name or IP address only",
                                      "Host inner: ProxyJump broken is not a saved host; link it by hand"}));
}

// What `ssh -G` says of an alias: the fields a saved host keeps.
struct ClientView {
  std::string host_name;
  std::uint16_t port = 22;
  std::string user;
  std::string identity_file;  // the first one
  std::string jump;           // the host of the last hop, empty without one
  friend bool operator==(const ClientView&, const ClientView&) = default;
};

std::ostream& operator<<(std::ostream& out, const ClientView& v) {
  return out << v.host_name << ":" << v.port << " user " << v.user << " key " << v.identity_file << " jump "
             << (v.jump.empty() ? "-" : v.jump);
}

// A configuration as users write it, each alias with what the import makes
// of it; `differs` names the field in which the import leaves the client's
// reading on purpose (a wildcard block, a repeated Host, a ProxyCommand).
TEST_F(OpenSshImportTest, HostsMatchWhatTheOpenSshClientReadsFromTheSameFile) {
  if (test::run_command({"ssh", "-V"}).exit_code != 0) GTEST_SKIP() << "ssh is not installed";
  const std::string config =
      "# office machines\n"
      "Host gw # office gateway\n"
      "  HostName gw.example.net\n"
      "  User ops # the ops account\n"
      "  Port 2222 # not 22\n"
      "  IdentityFile ~/.ssh/id_gw # the gateway's key\n"
      "Host \"quoted\" plain\n"
      "  HostName \"quoted.example\"\n"
      "  User \"quser\"\n"
      "  IdentityFile \"~/.ssh/my key\"\n"
      "Host prod-web\n"
      "  HostName %h.prod.example\n"
      "Host inner\n"
      "  HostName 10.1.0.5\n"
      "  ProxyJump none\n"
      "  ProxyJump gw\n"
      "Host via\n"
      "  HostName 10.1.0.6\n"
      "  ProxyJump ops@gw:2222\n"
      "Host first-wins\n"
      "  User one\n"
      "  User two\n"
      "  Port 2200\n"
      "  Port 2300\n"
      "  IdentityFile ~/.ssh/first\n"
      "  IdentityFile ~/.ssh/second\n"
      "Host=equals\n"
      "  HostName=eq.example\n"
      "Host tabbed\n"
      "\tHostName\ttab.example\n"
      "Host multi1 multi2\n"
      "  HostName shared.example\n"
      "  User \"two words\"x\n"
      "Host jumpchain\n"
      "  ProxyJump gw,via\n"
      "Host withcmd\n"
      "  ProxyCommand ssh -W %h:%p gw\n"
      "  ProxyJump gw\n"
      "Host jumpfirst\n"
      "  ProxyJump gw\n"
      "  ProxyCommand nc %h %p\n"
      "Host dup\n"
      "  User first\n"
      "Host dup\n"
      "  Port 2201\n"
      "Host db.corp\n"
      "  HostName 10.2.0.1\n"
      "Match host nothing\n"
      "  User matched\n"
      "Host after-match\n"
      "  User am\n"
      "Host *.corp\n"
      "  User corpuser\n"
      "Host *\n"
      "  ServerAliveInterval 30\n";
  const std::filesystem::path file = temp_->path() / "config";
  ASSERT_TRUE(test::write_file(file, config));
  const ImportReport report = import(config);
  ASSERT_EQ(report.hosts_created, 17u) << ::testing::PrintToString(report.skipped);

  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  const std::string local_user = me->pw_name;
  auto credentials = list_credentials(*store_);
  ASSERT_TRUE(credentials);
  auto hosts = hosts_by_name();
  const auto ours = [&](const std::string& alias) {
    ClientView view;
    const Host& host = hosts.at(alias);
    view.host_name = host.address;
    view.port = host.port;
    view.user = host.overrides.username.value_or(local_user);
    view.identity_file = "~/.ssh/id_rsa";  // the client's first default key
    for (const CredentialRecord& credential : *credentials) {
      if (host.overrides.credential_id == credential.id) view.identity_file = credential.key_path.value_or("");
    }
    for (const auto& [name, other] : hosts) {
      if (host.overrides.jump_host_id == other.id) view.jump = name;
    }
    return view;
  };
  const auto theirs = [&](const std::string& alias) {
    const auto run = test::run_command({"ssh", "-G", "-F", file.string(), alias});
    EXPECT_TRUE(run.ok()) << run.describe();
    ClientView view;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "hostname") view.host_name = value;
      if (key == "port") view.port = static_cast<std::uint16_t>(std::stoi(value));
      if (key == "user") view.user = value;
      if (key == "identityfile" && view.identity_file.empty()) view.identity_file = value;
      if (key == "proxyjump") view.jump = parse_jump_host_text(value.substr(value.rfind(',') + 1)).host;
    }
    return view;
  };

  struct Alias {
    std::string name;
    std::string differs;  // empty: the same reading
  };
  const Alias aliases[] = {
      {"gw", ""},          {"quoted", ""},     {"plain", ""},       {"prod-web", ""},
      {"inner", ""},       {"via", ""},        {"first-wins", ""},  {"equals", ""},
      {"tabbed", ""},      {"multi1", ""},     {"multi2", ""},      {"jumpchain", ""},
      {"withcmd", ""},     {"jumpfirst", ""},  {"after-match", ""},
      // A repeated Host adds its settings in the client; the import keeps
      // the first block of a name and notes the second.
      {"dup", "port"},
      // A wildcard block's settings are not imported.
      {"db.corp", "user"},
  };
  std::size_t same = 0;
  for (const Alias& alias : aliases) {
    const ClientView a = ours(alias.name);
    const ClientView b = theirs(alias.name);
    if (alias.differs.empty()) {
      EXPECT_EQ(a, b) << alias.name;
    } else {
      EXPECT_NE(a, b) << alias.name << " is left out on purpose in its " << alias.differs;
    }
    same += a == b;
  }
  std::cout << same << " of " << std::size(aliases) << " aliases read as ssh -G reads them\n";
}

}  // namespace
}  // namespace qor
