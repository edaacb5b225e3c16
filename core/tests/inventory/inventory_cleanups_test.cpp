// Deleting hosts, groups, accounts and credentials on a real store with every subsystem's
// clean-up step registered: what each deletion takes from the other
// subsystems' tables, what the steps are told, and that a failing step
// leaves the deletion undone.
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor::inventory_test {
namespace {

using Rows = std::vector<std::string>;

enum class Deletion { Host, PlainGroup, RecursiveGroup, Account, Credential };

struct Case {
  const char* name;
  Deletion deletion;
  // What the steps are told goes, by name, each list sorted.
  Rows hosts;
  Rows groups;
  Rows accounts;
  // The lines of the world (below) that go, and those that take the place
  // of the lines whose reference was cleared.
  Rows gone;
  Rows added;
  Rows credentials;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Top "top" > "sub"; host a in top, b in sub, c at the top. Every host and
// both groups have an account; b is monitored with top's account.
const Case kCases[] = {
    {"Host", Deletion::Host, {"a"}, {}, {"a-ops"},
     {"host a", "account a-ops", "forward fa: a top-ops", "clip ca: a", "sync pair pa: a", "sync snapshot: pa",
      "sync log: pa", "deployment: a -", "deployment: a a-ops"},
     {}},
    {"PlainGroup", Deletion::PlainGroup, {}, {"top"}, {"top-ops"},
     {"group top", "account top-ops", "forward fa: a top-ops", "deployment: b top-ops", "monitor: b top-ops"},
     {"forward fa: a -"}},
    {"RecursiveGroup", Deletion::RecursiveGroup, {"a", "b"}, {"sub", "top"}, {"a-ops", "b-ops", "sub-ops", "top-ops"},
     {"host a", "host b", "group sub", "group top", "account a-ops", "account b-ops", "account sub-ops",
      "account top-ops", "forward fa: a top-ops", "forward fb: b sub-ops", "forward fb2: b -", "clip ca: a",
      "clip cb: b", "sync pair pa: a", "sync pair pb: b", "sync snapshot: pa", "sync snapshot: pb", "sync log: pa",
      "sync log: pb", "deployment: a -", "deployment: a a-ops", "deployment: b b-ops", "deployment: b top-ops",
      "monitor: b top-ops"},
     {}},
    {"Account", Deletion::Account, {}, {}, {"top-ops"},
     {"account top-ops", "forward fa: a top-ops", "deployment: b top-ops", "monitor: b top-ops"},
     {"forward fa: a -"}},
    // The key that c's deployment replaced goes: its own deployment goes
    // with it, and the deployment that replaced it forgets it.
    {"Credential", Deletion::Credential, {}, {}, {},
     {"credential old", "deployment: c c-ops after old", "deployment: c c-ops of old"}, {"deployment: c c-ops"},
     {"old"}},
};

class InventoryCleanupsTest : public InventoryTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    if (HasFatalFailure()) return;
    top_ = group("top");
    sub_ = group("sub", top_.id);
    a_ = host("a", top_.id);
    b_ = host("b", sub_.id);
    c_ = host("c");
    top_ops_ = account(NodeRef::group(top_.id), "top-ops", "ops");
    const Account sub_ops = account(NodeRef::group(sub_.id), "sub-ops", "ops");
    const Account a_ops = account(NodeRef::host(a_.id), "a-ops", "ops");
    const Account b_ops = account(NodeRef::host(b_.id), "b-ops", "ops");
    const Account c_ops = account(NodeRef::host(c_.id), "c-ops", "ops");
    HostInput monitored = input_of(b_);
    monitored.monitor_account_id = top_ops_.id;
    ok(update_host(*store_, b_.id, monitored));
    names_ = {{top_.id, "top"},     {sub_.id, "sub"},     {a_.id, "a"},         {b_.id, "b"},
              {c_.id, "c"},         {top_ops_.id, "top-ops"}, {sub_ops.id, "sub-ops"}, {a_ops.id, "a-ops"},
              {b_ops.id, "b-ops"},  {c_ops.id, "c-ops"}};

    const std::string a = a_.id.to_string();
    const std::string b = b_.id.to_string();
    const std::string c = c_.id.to_string();
    exec("INSERT INTO port_forwards (id,host_id,kind,bind_address,bind_port,account_id) VALUES "
         "('fa','" + a + "','local','127.0.0.1',1,'" + top_ops_.id.to_string() + "'),"
         "('fb','" + b + "','local','127.0.0.1',2,'" + sub_ops.id.to_string() + "'),"
         "('fb2','" + b + "','local','127.0.0.1',3,NULL),"
         "('fc','" + c + "','local','127.0.0.1',4,'" + c_ops.id.to_string() + "');"
         "INSERT INTO clips (id,host_id,text,source,sort_order,created_at,updated_at) VALUES "
         "('ca','" + a + "','x','manual',0,0,0),('cb','" + b + "','x','manual',1,0,0),"
         "('cc','" + c + "','x','manual',2,0,0),('cg',NULL,'x','manual',3,0,0);"
         "INSERT INTO sync_pairs (id,host_id,data) VALUES ('pa','" + a + "','{}'),('pb','" + b + "','{}'),"
         "('pc','" + c + "','{}');"
         "INSERT INTO sync_snapshot VALUES ('pa','x',0,0,0,0,0),('pb','x',0,0,0,0,0),('pc','x',0,0,0,0,0);"
         "INSERT INTO sync_log (pair_id,at,level,message) VALUES ('pa',0,'info','x'),('pb',0,'info','x'),"
         "('pc',0,'info','x');");
    const CredentialRecord key = password("key", "pw");
    key_ = key.id;
    old_ = password("old", "pw");
    names_.emplace_back(old_.id, "old");
    ok(record_key_deployment(*store_, key.id, a_.id, std::nullopt, "root", std::nullopt, std::nullopt));
    ok(record_key_deployment(*store_, key.id, a_.id, a_ops.id, "ops", std::nullopt, std::nullopt));
    ok(record_key_deployment(*store_, key.id, b_.id, b_ops.id, "ops", std::nullopt, std::nullopt));
    ok(record_key_deployment(*store_, key.id, b_.id, top_ops_.id, "ops", std::nullopt, std::nullopt));
    ok(record_key_deployment(*store_, key.id, c_.id, c_ops.id, "ops", std::nullopt, old_.id));
    ok(record_key_deployment(*store_, old_.id, c_.id, c_ops.id, "ops", std::nullopt, std::nullopt));
  }

  // The inventory's rows and every row the other subsystems keep about
  // them, one line each with ids written as names, sorted.
  Rows world() {
    const std::string key = key_.to_string();
    const std::string queries[] = {
        "SELECT 'host '||id FROM hosts",
        "SELECT 'group '||id FROM groups",
        "SELECT 'account '||id FROM accounts",
        "SELECT 'credential '||id FROM credentials WHERE id<>'" + key + "'",
        "SELECT 'monitor: '||id||' '||monitor_account_id FROM hosts WHERE monitor_account_id IS NOT NULL",
        "SELECT 'forward '||id||': '||host_id||' '||coalesce(account_id,'-') FROM port_forwards",
        "SELECT 'clip '||id||': '||coalesce(host_id,'-') FROM clips",
        "SELECT 'sync pair '||id||': '||host_id FROM sync_pairs",
        "SELECT 'sync snapshot: '||pair_id FROM sync_snapshot",
        "SELECT 'sync log: '||pair_id FROM sync_log",
        // The deployments of the key most of them use name no key.
        "SELECT 'deployment: '||host_id||' '||(CASE account_id WHEN '' THEN '-' ELSE account_id END)"
        "||(CASE credential_id WHEN '" + key + "' THEN '' ELSE ' of '||credential_id END)"
        "||coalesce(' after '||previous_credential_id,'') FROM key_deployments",
    };
    Rows lines;
    for (const std::string& query : queries) {
      for (std::string& line : rows(query)) lines.push_back(named(std::move(line)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string named(std::string text) const {
    for (const auto& [id, name] : names_) {
      const std::string key = id.to_string();
      for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), name);
      }
    }
    return text;
  }
  Rows named(const std::vector<Uuid>& ids) const {
    Rows out;
    for (const Uuid& id : ids) out.push_back(named(id.to_string()));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Host a, group top, top's account, or the key that c's deployment replaced.
  Store::Status remove(Deletion deletion, const InventoryCleanups& cleanups) {
    if (deletion == Deletion::Host) return delete_host(*store_, a_.id, cleanups);
    if (deletion == Deletion::Credential) return delete_credential(*store_, old_.id, cleanups);
    if (deletion != Deletion::Account) return delete_group(*store_, top_.id, deletion == Deletion::RecursiveGroup, cleanups);
    auto deleted = delete_account(*store_, top_ops_.id, cleanups);
    if (!deleted) return tl::unexpected(std::move(deleted.error()));
    return {};
  }

  static Rows without(Rows lines, const Rows& gone, const Rows& added) {
    for (const std::string& line : gone) {
      auto found = std::find(lines.begin(), lines.end(), line);
      EXPECT_NE(found, lines.end()) << "the world has no line \"" << line << "\"";
      if (found != lines.end()) lines.erase(found);
    }
    lines.insert(lines.end(), added.begin(), added.end());
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  Group top_, sub_;
  Host a_, b_, c_;
  Account top_ops_;
  Uuid key_;
  CredentialRecord old_;
  std::vector<std::pair<Uuid, std::string>> names_;
};

TEST_P(InventoryCleanupsTest, EachDeletionTakesTheOtherSubsystemsRowsAboutWhatWent) {
  const Case& c = GetParam();
  // A step of the test's own, after the subsystems' steps: what it is told,
  // and which of the removed hosts it can still read.
  InventoryRemoval told;
  Rows readable;
  InventoryCleanups cleanups = cleanups_;
  cleanups.add([&](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    told = removal;
    for (const Uuid& host : removal.hosts) {
      auto found = sql::query_first(db, "SELECT id FROM hosts WHERE id=?1", sql::first_text, host);
      if (!found) return tl::unexpected(std::move(found.error()));
      if (*found) readable.push_back(named(**found));
    }
    return {};
  });
  const Rows before = world();

  ok(remove(c.deletion, cleanups));
  EXPECT_EQ(named(told.hosts), c.hosts);
  EXPECT_EQ(named(told.groups), c.groups);
  EXPECT_EQ(named(told.accounts), c.accounts);
  EXPECT_EQ(named(told.credentials), c.credentials);
  std::sort(readable.begin(), readable.end());
  EXPECT_EQ(readable, c.hosts) << "the steps run before the inventory's own rows go";
  EXPECT_EQ(world(), without(before, c.gone, c.added));
}

TEST_P(InventoryCleanupsTest, AFailingStepUndoesTheWholeDeletion) {
  const Case& c = GetParam();
  // Fails after every subsystem's step has done its part.
  InventoryCleanups cleanups = cleanups_;
  cleanups.add([](sql::Connection&, const InventoryRemoval&) -> sql::Status {
    return tl::unexpected(CoreError::internal("the step failed"));
  });
  const Rows before = world();

  EXPECT_EQ(outcome(remove(c.deletion, cleanups)), "Internal: the step failed");
  EXPECT_EQ(world(), before);
  // The same deletion goes through once the steps succeed.
  ok(remove(c.deletion, cleanups_));
  EXPECT_EQ(world(), without(before, c.gone, c.added));
}

INSTANTIATE_TEST_SUITE_P(Deletions, InventoryCleanupsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(InventoryTest, CleanUpStepsRefuseToRunOutsideATransaction) {
  bool ran = false;
  InventoryCleanups cleanups;
  cleanups.add([&](sql::Connection&, const InventoryRemoval&) -> sql::Status {
    ran = true;
    return {};
  });
  auto outcome = store_->with_connection([&](sql::Connection& db) { return cleanups.run(db, InventoryRemoval{}); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), CoreError::Kind::Internal);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qor::inventory_test
