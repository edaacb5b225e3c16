// The whole-store read and the one-transaction restore on a real store:
// what the restore repairs, the rules it keeps for profiles, workspaces,
// known hosts and deployments, and a failure that rolls everything back.

#include <gtest/gtest.h>

#include <string>

#include "engine/modules/backup/backup_parts.hpp"
#include "qor/backup/backup_format.hpp"
#include "qor/backup/backup_rows.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/profile_rows.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/workspace/workspace_rows.hpp"
#include "support/engine_fixture.hpp"

namespace qor::engine_test {
namespace {

class BackupRowsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    unlock_quick_vault();
    auto store = core().store();
    ASSERT_TRUE(store);
    store_ = *store;
  }
  Store& store() { return *store_; }
  static Host host_named(std::string name) {
    Host h;
    h.id = Uuid::v4();
    h.name = std::move(name);
    h.address = "192.0.2.1";
    return h;
  }
  std::int64_t count(std::string_view sql) {
    return store()
        .with_connection([&](sql::Connection& db) {
          return sql::query_first(db, sql, [](const sql::Statement& s) { return s.i64(0); });
        })
        .value()
        .value_or(-1);
  }
  std::shared_ptr<Store> store_;
};

TEST_F(BackupRowsTest, ReferencesThatPointNowhereAreRepaired) {
  RestoreSet set;
  set.categories = {BackupCategory::Hosts};
  Group top;
  top.id = Uuid::v4();
  top.name = "Prod";
  top.defaults.credential_id = Uuid::v4();  // a credential neither side holds
  Host orphan = host_named("orphan");
  orphan.group_id = Uuid::v4();  // a group the set does not bring
  orphan.overrides.credential_id = Uuid::v4();
  Account owned;
  owned.id = Uuid::v4();
  owned.owner = NodeRef::host(orphan.id);
  owned.label = "admin";
  owned.username = "root";
  owned.credential_id = Uuid::v4();
  set.records.groups = {top};
  set.records.hosts = {orphan};
  set.records.accounts = {owned};
  ASSERT_TRUE(restore_all(backup_parts(), store(), set));
  auto payload = export_all(backup_parts(), store(), false);
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->hosts.size(), 1u);
  EXPECT_FALSE(payload->hosts[0].group_id);
  EXPECT_FALSE(payload->hosts[0].overrides.credential_id);
  EXPECT_FALSE(payload->groups[0].defaults.credential_id);
  ASSERT_EQ(payload->accounts.size(), 1u);
  EXPECT_FALSE(payload->accounts[0].credential_id);
}

// Each part repairs its own references once every part has written: the
// hosts and groups drop a profile the restore left out, and the rows of
// other parts that name a host, account or credential no longer stored go
// or forget it.
TEST_F(BackupRowsTest, ReferencesToRowsTheRestoreLeftOutAreRepaired) {
  const std::string gone = Uuid::v4().to_string();
  auto raw = raw_database();
  ASSERT_TRUE(raw.exec("INSERT INTO clips (id,host_id,text,source,sort_order,created_at,updated_at) VALUES "
                       "('c-gone','" + gone + "','uptime','manual',0,0,0),('c-all',NULL,'ls','manual',1,0,0);"
                       "INSERT INTO key_deployments (credential_id,host_id,account_id,username,deployed_at) VALUES "
                       "('" + gone + "','" + gone + "','','root',1);"));
  // Known hosts alone are emptied: every row above is still there for the
  // repairs to find.
  RestoreSet set;
  set.categories = {BackupCategory::KnownHosts};
  Group group;
  group.id = Uuid::v4();
  group.name = "Prod";
  group.defaults.profile_id = Uuid::v4();  // a profile the store does not hold
  Host host = host_named("web");
  host.group_id = group.id;
  host.overrides.profile_id = group.defaults.profile_id;
  set.records.groups = {group};
  set.records.hosts = {host};
  ASSERT_TRUE(restore_all(backup_parts(), store(), set));

  auto payload = export_all(backup_parts(), store(), false);
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->hosts.size(), 1u);
  EXPECT_FALSE(payload->hosts[0].overrides.profile_id);
  ASSERT_EQ(payload->groups.size(), 1u);
  EXPECT_FALSE(payload->groups[0].defaults.profile_id);
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE id='c-gone'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE id='c-all'"), 1);  // a clip of every host stays
  EXPECT_EQ(count("SELECT count(*) FROM key_deployments"), 0);
}

TEST_F(BackupRowsTest, ExactlyOneDefaultProfileStays) {
  RestoreSet set;
  set.categories = {BackupCategory::Profiles};
  for (const char* name : {"First", "Second"}) {
    TerminalProfile profile = default_terminal_profile();
    profile.id = Uuid::v4();
    profile.name = name;
    profile.is_default = true;
    set.records.profiles.push_back(profile);
  }
  ASSERT_TRUE(restore_all(backup_parts(), store(), set));
  auto profiles = list_profiles(store());
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 2u);
  int defaults = 0;
  for (const auto& p : *profiles) {
    defaults += p.is_default ? 1 : 0;
    if (p.is_default) { EXPECT_EQ(p.name, "First"); }
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(count("SELECT count(*) FROM profiles WHERE is_default=1"), 1);

  // Emptied with none brought: the built-in default comes back.
  RestoreSet empty;
  empty.categories = {BackupCategory::Profiles};
  ASSERT_TRUE(restore_all(backup_parts(), store(), empty));
  profiles = list_profiles(store());
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_TRUE((*profiles)[0].is_default);
}

TEST_F(BackupRowsTest, WorkspacesKnownHostsDeploymentsAndActivity) {
  Workspace automatic;
  automatic.id = Uuid::v4();
  automatic.name = "Last session";
  automatic.automatic = true;
  ASSERT_TRUE(save_workspace(store(), automatic));
  ASSERT_TRUE(save_known_host(store(), "web.example", "ssh-ed25519", "SHA256:a", "AAAA", "manual"));
  auto stored = export_all(backup_parts(), store(), false);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->known_hosts.size(), 1u);

  RestoreSet set;
  set.categories = {BackupCategory::Workspaces};
  Workspace named;
  named.id = Uuid::v4();
  named.name = std::string(101, 'w');
  named.automatic = true;  // a file never makes one automatic
  set.records.workspaces = {named};
  // The stored known host's id under another pattern: it comes in beside it.
  KnownHostBackup other{stored->known_hosts[0].id, "db.example", "ssh-ed25519", "SHA256:b", "BBBB", "manual", 5};
  set.records.known_hosts = {other};
  ActivityEntry entry;
  entry.at = 7;
  entry.kind = ActivityKind::Other;
  entry.summary = "restored twice";
  set.records.activity = {entry};
  ASSERT_TRUE(restore_all(backup_parts(), store(), set));
  ASSERT_TRUE(restore_all(backup_parts(), store(), set));

  auto payload = export_all(backup_parts(), store(), false);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->known_hosts.size(), 2u);
  ASSERT_EQ(payload->workspaces.size(), 1u);  // the export leaves the automatic one out
  EXPECT_EQ(payload->workspaces[0].name, "Workspace");
  EXPECT_FALSE(payload->workspaces[0].automatic);
  EXPECT_EQ(count("SELECT count(*) FROM workspaces WHERE automatic=1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM activity WHERE summary='restored twice'"), 2);
}

TEST_F(BackupRowsTest, AFailingStepLeavesTheStoreAsItWas) {
  auto raw = raw_database();
  ASSERT_TRUE(raw.exec("INSERT INTO profiles (id,data,is_default) VALUES ('00000000-0000-4000-8000-000000000001','{',0);"
                       "INSERT INTO profiles (id,data,is_default) VALUES ('00000000-0000-4000-8000-000000000002','{',0);"
                       "UPDATE profiles SET is_default=0;"));
  RestoreSet set;
  set.categories = {BackupCategory::Hosts};
  set.records.hosts = {host_named("never")};
  // The profiles step meets a row that does not read and fails the restore.
  auto restored = restore_all(backup_parts(), store(), set);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), CoreError::Kind::Internal);
  EXPECT_EQ(count("SELECT count(*) FROM hosts"), 0);
}

// An export without secrets never reads one: a secret that does not read
// fails only the export that would carry it.
TEST_F(BackupRowsTest, SecretsAreReadOnlyWhenExported) {
  auto raw = raw_database();
  ASSERT_TRUE(raw.exec("INSERT INTO credentials (id,label,kind,secret,created_at) VALUES "
                       "('00000000-0000-4000-8000-000000000003','web','password','not json',1);"));
  auto without = export_all(backup_parts(), store(), false);
  ASSERT_TRUE(without) << without.error().message();
  ASSERT_EQ(without->credentials.size(), 1u);
  EXPECT_FALSE(without->credentials[0].secret);
  EXPECT_FALSE(export_all(backup_parts(), store(), true));
}

}  // namespace
}  // namespace qor::engine_test
