// The inventory tree requests through the whole request path against a real
// store: what each replies, the events and wake-ups it sets off in their
// order, the activity entries it records, and what a failure leaves alone.

#include <gtest/gtest.h>

#include <algorithm>

#include "inventory_fixture.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/store/sql_rows.hpp"

namespace qor::engine_test {
namespace {

class TreeMethods : public InventoryApiTest {
 protected:
  Tree tree() {
    auto tree = json::from_document<Tree>(ok(R"({"cmd":"listTree"})", "tree"));
    EXPECT_TRUE(tree) << tree.error().text();
    return tree ? *tree : Tree{};
  }
  Host host(const std::string& id) {
    auto host = get_host(*store(), uuid(id));
    EXPECT_TRUE(host) << host.error().debug();
    return host ? *host : Host{};
  }
  static std::vector<std::string> host_names(const Tree& tree) {
    std::vector<std::string> names;
    for (const Host& host : tree.hosts) names.push_back(host.name);
    return names;
  }
  static std::vector<std::string> summaries(const std::vector<ActivityEntry>& entries) {
    std::vector<std::string> texts;
    for (const ActivityEntry& entry : entries) texts.push_back(entry.summary);
    return texts;
  }
};

TEST_F(TreeMethods, GroupsAndHostsAreStoredAnnouncedAndListed) {
  json::Value created = ok(R"({"cmd":"createGroup","input":)" + group_input("  Production ") + "}", "group");
  const std::string group_id = text_of(created, "id");
  // The reply is the stored group, not the request echoed.
  EXPECT_EQ(text_of(created, "name"), "Production");
  EXPECT_EQ(timeline(), Events{"treeChanged"});

  json::Value renamed = ok(
      R"({"cmd":"updateGroup","id":)" + quoted(group_id) + R"(,"input":)" + group_input("Prod") + "}", "group");
  EXPECT_EQ(text_of(renamed, "id"), group_id);
  EXPECT_EQ(text_of(renamed, "name"), "Prod");
  EXPECT_EQ(timeline(), Events{"treeChanged"});
  EXPECT_TRUE(activity().empty()) << "group changes record no activity";

  json::Value host = ok(R"({"cmd":"createHost","input":)" + host_input("web01", group_id) + "}", "host");
  const std::string host_id = text_of(host, "id");
  EXPECT_EQ(text_of(host, "groupId"), group_id);
  EXPECT_EQ(timeline(), (Events{"treeChanged", "activityAdded"}));

  const std::vector<ActivityEntry> entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, ActivityKind::HostCreated);
  EXPECT_EQ(entries[0].summary, "Added host web01");
  EXPECT_EQ(entries[0].host_id, uuid(host_id));
  // Given only the id, the activity writer looked the name up.
  EXPECT_EQ(entries[0].host_name, "web01");
  EXPECT_EQ(entries[0].account, std::nullopt);
  EXPECT_EQ(entries[0].detail, std::nullopt);

  const Tree listed = tree();
  ASSERT_EQ(listed.groups.size(), 1u);
  EXPECT_EQ(listed.groups[0].name, "Prod");
  EXPECT_EQ(host_names(listed), std::vector<std::string>{"web01"});
  EXPECT_TRUE(timeline().empty()) << "listing publishes nothing";
  EXPECT_EQ(activity().size(), 1u);
}

TEST_F(TreeMethods, ChangingAHostWakesTheMonitorsAndRecordsNothing) {
  const std::string id = add_host("web01");
  const std::size_t before = activity().size();
  json::Value changed = ok(R"({"cmd":"updateHost","id":)" + quoted(id) + R"(,"input":)" +
                               host_input("web01", std::nullopt, "192.0.2.99") + "}",
                           "host");
  EXPECT_EQ(text_of(changed, "address"), "192.0.2.99");
  EXPECT_EQ(timeline(), (Events{"treeChanged", "wakeMetrics"}));
  EXPECT_EQ(activity().size(), before);
}

TEST_F(TreeMethods, ChangingAHostsOwnLoginIsRecordedAsAnAccountChangeOnIt) {
  const std::string id = add_host("web01");
  const std::string credential =
      text_of(ok(R"({"cmd":"createCredential","input":{"label":"pw","secret":{"kind":"password","password":"x"}}})",
                 "credential"),
              "id");
  struct Case {
    std::string overrides;
    std::string account;
  } cases[] = {
      {R"({"username":"deploy"})", "Default (deploy)"},
      {R"({"username":"deploy","credentialId":)" + quoted(credential) + "}", "Default (deploy)"},
      {"{}", "Default (inherited)"},
  };
  std::size_t expected = activity().size();
  for (const Case& c : cases) {
    ok(R"({"cmd":"updateHost","id":)" + quoted(id) + R"(,"input":)" +
           host_input("web01", std::nullopt, "192.0.2.10", std::nullopt, c.overrides) + "}",
       "host");
    const std::vector<ActivityEntry> entries = activity();
    ASSERT_EQ(entries.size(), ++expected) << c.overrides;
    const ActivityEntry& entry = entries.back();
    EXPECT_EQ(entry.kind, ActivityKind::AccountChanged);
    EXPECT_EQ(entry.host_id, uuid(id));
    EXPECT_EQ(entry.account, std::optional<std::string>(c.account));
    EXPECT_EQ(entry.summary, "Changed account " + c.account + " on web01");
  }
}

TEST_F(TreeMethods, TheMonitoringAccountMustExistWhoeverOwnsIt) {
  const std::string owner = add_host("db01");
  const std::string account = add_account(node("host", owner), "Monitor", "nagios");
  const std::string target = add_host("web01");
  const std::string missing = Uuid::v4().to_string();
  const std::size_t hosts = tree().hosts.size();
  const std::size_t entries = activity().size();
  const std::string refused = error_reply("invalidInput", "the account chosen for monitoring does not exist");

  EXPECT_EQ(failure(R"({"cmd":"createHost","input":)" + host_input("web02", std::nullopt, "192.0.2.2", missing) + "}"),
            refused);
  EXPECT_EQ(failure(R"({"cmd":"updateHost","id":)" + quoted(target) + R"(,"input":)" +
                    host_input("web01", std::nullopt, "192.0.2.99", missing) + "}"),
            refused);
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(tree().hosts.size(), hosts);
  EXPECT_EQ(host(target).address, "192.0.2.10") << "a refused change writes nothing";
  EXPECT_EQ(activity().size(), entries);

  // Another host's account is accepted: only its existence is checked.
  json::Value watched = ok(R"({"cmd":"updateHost","id":)" + quoted(target) + R"(,"input":)" +
                               host_input("web01", std::nullopt, "192.0.2.10", account) + "}",
                           "host");
  EXPECT_EQ(text_of(watched, "monitorAccountId"), account);
}

TEST_F(TreeMethods, AnAccountReadThatFailsIsNotCalledAMissingAccount) {
  auto db = raw_database();
  ASSERT_TRUE(db.exec("DROP TABLE accounts"));
  EXPECT_EQ(failure(R"({"cmd":"createHost","input":)" +
                    host_input("web01", std::nullopt, "192.0.2.1", Uuid::v4().to_string()) + "}"),
            error_reply("internal", "no such table: accounts"));
  EXPECT_TRUE(timeline().empty());
}

TEST_F(TreeMethods, DuplicatingAHostNamesTheCopyAndItsSource) {
  const std::string group = add_group("Web");
  const std::string source = add_host("web", group);
  add_account(node("host", source), "Deploy", "deploy");

  json::Value copy = ok(R"({"cmd":"duplicateHost","id":)" + quoted(source) + "}", "host");
  const std::string copy_id = text_of(copy, "id");
  EXPECT_NE(copy_id, source);
  EXPECT_EQ(text_of(copy, "name"), "web (copy)");
  // The copied accounts are announced with the tree.
  EXPECT_EQ(timeline(), (Events{"treeChanged", "accountsChanged", "activityAdded"}));

  const ActivityEntry entry = activity().back();
  EXPECT_EQ(entry.kind, ActivityKind::HostCreated);
  EXPECT_EQ(entry.summary, "Added host web (copy) (a copy of web)");
  EXPECT_EQ(entry.host_id, uuid(copy_id));
  EXPECT_EQ(entry.host_name, "web (copy)");
}

TEST_F(TreeMethods, DeletingAHostAnnouncesThenWakesSyncThenRecords) {
  const std::string id = add_host("web01");
  add_host("web02");
  EXPECT_EQ(call(R"({"cmd":"deleteHost","id":)" + quoted(id) + "}").json, R"({"kind":"unit"})");
  // The metrics scheduler is left to notice on its own pass.
  // The forwards and the sync tables announce their own changes as they
  // hear of the deletion, each in its place.
  EXPECT_EQ(timeline(), (Events{"treeChanged", "accountsChanged", "forwardsChanged", "syncPairsChanged", "wakeSync",
                                "activityAdded"}));
  const ActivityEntry entry = activity().back();
  EXPECT_EQ(entry.kind, ActivityKind::HostDeleted);
  EXPECT_EQ(entry.summary, "Deleted host web01");
  EXPECT_EQ(entry.host_id, uuid(id));
  // Named directly: the host can no longer be looked up.
  EXPECT_EQ(entry.host_name, "web01");
  EXPECT_EQ(host_names(tree()), std::vector<std::string>{"web02"});
}

TEST_F(TreeMethods, DeletingAHostTakesTheRowsEachSubsystemKeepsAboutIt) {
  const std::string id = add_host("web01");
  const std::string account = add_account(node("host", id), "ops", "ops");
  auto db = raw_database();
  ASSERT_TRUE(db.exec(
      "INSERT INTO port_forwards (id,host_id,kind,bind_address,bind_port) VALUES ('f','" + id +
      "','local','127.0.0.1',1);"
      "INSERT INTO clips (id,host_id,text,source,sort_order,created_at,updated_at) VALUES ('c','" + id +
      "','x','manual',0,0,0);"
      "INSERT INTO sync_pairs (id,host_id,data) VALUES ('p','" + id + "','{}');"
      "INSERT INTO key_deployments (credential_id,host_id,account_id,username,deployed_at) VALUES ('k','" + id +
      "','" + account + "','ops',0);"));

  ok(R"({"cmd":"deleteHost","id":)" + quoted(id) + "}", "unit");
  for (std::string_view table : {"port_forwards", "clips", "sync_pairs", "key_deployments"}) {
    auto left = sql::query_first(db, "SELECT count(*) FROM " + std::string(table),
                                 [](const sql::Statement& row) { return row.i64(0); });
    ASSERT_TRUE(left) << left.error().debug();
    EXPECT_EQ(*left, std::optional<std::int64_t>(0)) << table;
  }
}

TEST_F(TreeMethods, UnknownIdsAreNotFoundAndChangeNothing) {
  add_host("web01");
  const std::size_t entries = activity().size();
  const std::string missing = Uuid::v4().to_string();
  const struct {
    std::string command;
    std::string what;
  } cases[] = {
      {R"({"cmd":"deleteHost","id":)" + quoted(missing) + "}", "host " + missing},
      {R"({"cmd":"duplicateHost","id":)" + quoted(missing) + "}", "host " + missing},
      {R"({"cmd":"getEffectiveHost","id":)" + quoted(missing) + "}", "host " + missing},
      {R"({"cmd":"updateHost","id":)" + quoted(missing) + R"(,"input":)" + host_input("x") + "}", "host " + missing},
      {R"({"cmd":"deleteGroup","id":)" + quoted(missing) + R"(,"recursive":true})", "group " + missing},
      {R"({"cmd":"deleteGroup","id":)" + quoted(missing) + R"(,"recursive":false})", "group " + missing},
      {R"({"cmd":"updateGroup","id":)" + quoted(missing) + R"(,"input":)" + group_input("x") + "}",
       "group " + missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.command), error_reply("notFound", "not found: " + c.what)) << c.command;
    EXPECT_TRUE(timeline().empty()) << c.command;
  }
  EXPECT_EQ(activity().size(), entries);
  EXPECT_EQ(host_names(tree()), std::vector<std::string>{"web01"});
}

TEST_F(TreeMethods, ARecursiveGroupDeleteRecordsEachHostInTreeOrderBeforeTheEvents) {
  // Top: "Sites" > "Berlin" > "Rack 1", and "Sites" > "Paris"; one host
  // outside. Breadth first the hosts come charlie, bravo, delta, alpha; the
  // tree (sort order, then name) lists them alpha, bravo, charlie, delta.
  const std::string sites = add_group("Sites");
  const std::string berlin = add_group("Berlin", sites);
  const std::string paris = add_group("Paris", sites);
  const std::string rack = add_group("Rack 1", berlin);
  const std::string alpha = add_host("alpha", rack);
  const std::string bravo = add_host("bravo", berlin);
  const std::string charlie = add_host("charlie", sites);
  const std::string delta = add_host("delta", paris);
  add_host("outside");
  const std::size_t before = activity().size();

  EXPECT_EQ(call(R"({"cmd":"deleteGroup","id":)" + quoted(sites) + R"(,"recursive":true})").json,
            R"({"kind":"unit"})");
  EXPECT_EQ(timeline(), (Events{"activityAdded", "activityAdded", "activityAdded", "activityAdded", "treeChanged",
                                "accountsChanged", "forwardsChanged", "syncPairsChanged", "wakeMetrics", "wakeSync"}));

  const std::vector<ActivityEntry> all = activity();
  const std::vector<ActivityEntry> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(summaries(added),
            (std::vector<std::string>{"Deleted host alpha (with its group)", "Deleted host bravo (with its group)",
                                      "Deleted host charlie (with its group)", "Deleted host delta (with its group)"}));
  const std::string ids[] = {alpha, bravo, charlie, delta};
  const std::string names[] = {"alpha", "bravo", "charlie", "delta"};
  for (std::size_t i = 0; i < added.size() && i < 4; ++i) {
    EXPECT_EQ(added[i].kind, ActivityKind::HostDeleted);
    EXPECT_EQ(added[i].host_id, uuid(ids[i]));
    EXPECT_EQ(added[i].host_name, names[i]);
  }
  const Tree left = tree();
  EXPECT_TRUE(left.groups.empty());
  EXPECT_EQ(host_names(left), std::vector<std::string>{"outside"});
}

TEST_F(TreeMethods, APlainGroupDeleteMovesItsContentsUpAndRecordsNothing) {
  const std::string parent = add_group("Sites");
  const std::string doomed = add_group("Berlin", parent);
  const std::string child = add_group("Rack 1", doomed);
  const std::string member = add_host("web01", doomed);
  const std::size_t before = activity().size();

  EXPECT_EQ(call(R"({"cmd":"deleteGroup","id":)" + quoted(doomed) + R"(,"recursive":false})").json,
            R"({"kind":"unit"})");
  // The same events and wake-ups as a recursive delete, and no entry.
  EXPECT_EQ(timeline(), (Events{"treeChanged", "accountsChanged", "forwardsChanged", "syncPairsChanged", "wakeMetrics",
                                "wakeSync"}));
  EXPECT_EQ(activity().size(), before);
  EXPECT_EQ(host(member).group_id, uuid(parent));
  auto moved = get_group(*store(), uuid(child));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->parent_id, uuid(parent));
}

TEST_F(TreeMethods, AGroupDeleteThatFailsInTheStoreRecordsAndPublishesNothing) {
  const std::string group = add_group("Sites");
  add_host("web01", group);
  const std::size_t before = activity().size();
  // The read of the tree works; the delete's cascade then fails and rolls back.
  auto db = raw_database();
  ASSERT_TRUE(db.exec("DROP TABLE key_deployments"));

  EXPECT_EQ(failure(R"({"cmd":"deleteGroup","id":)" + quoted(group) + R"(,"recursive":true})"),
            error_reply("internal", "no such table: key_deployments"));
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(activity().size(), before);
  EXPECT_EQ(host_names(tree()), std::vector<std::string>{"web01"});
}

TEST_F(TreeMethods, MovingANodeRenumbersItsNewSiblings) {
  const std::string racks = add_group("Racks");
  add_host("a", racks);
  add_host("b", racks);
  const std::string loose = add_host("loose");

  EXPECT_EQ(call(R"({"cmd":"moveNode","node":)" + node("host", loose) + R"(,"parent":)" + quoted(racks) +
                 R"(,"index":1})")
                .json,
            R"({"kind":"unit"})");
  EXPECT_EQ(timeline(), Events{"treeChanged"});
  Tree moved = tree();
  std::vector<Host> in_racks;
  for (const Host& h : moved.hosts) {
    if (h.group_id == uuid(racks)) in_racks.push_back(h);
  }
  std::sort(in_racks.begin(), in_racks.end(), [](const Host& x, const Host& y) { return x.sort_order < y.sort_order; });
  ASSERT_EQ(in_racks.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{in_racks[0].name, in_racks[1].name, in_racks[2].name}),
            (std::vector<std::string>{"a", "loose", "b"}));
}

TEST_F(TreeMethods, AGroupCannotMoveIntoItselfOrBelowItself) {
  const std::string top = add_group("Top");
  const std::string middle = add_group("Middle", top);
  const std::string bottom = add_group("Bottom", middle);
  const std::string refused = error_reply("invalidInput", "a group cannot be moved inside itself");
  for (const std::string& target : {top, bottom}) {
    EXPECT_EQ(failure(R"({"cmd":"moveNode","node":)" + node("group", top) + R"(,"parent":)" + quoted(target) +
                      R"(,"index":0})"),
              refused);
    EXPECT_EQ(failure(R"({"cmd":"updateGroup","id":)" + quoted(top) + R"(,"input":)" + group_input("Top", target) +
                      "}"),
              refused);
  }
  EXPECT_TRUE(timeline().empty());
  auto unchanged = get_group(*store(), uuid(top));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->parent_id, std::nullopt);
}

TEST_F(TreeMethods, TheEffectiveHostShowsWhereEachSettingComesFrom) {
  const std::string group = add_group("Deploy", std::nullopt, R"({"username":"deploy"})");
  const std::string id = add_host("web01", group);
  const std::size_t before = activity().size();

  auto view = json::from_document<EffectiveHost>(ok(R"({"cmd":"getEffectiveHost","id":)" + quoted(id) + "}",
                                                    "effectiveHost"));
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->host.id, uuid(id));
  EXPECT_EQ(view->username, "deploy");
  EXPECT_EQ(view->username_from, uuid(group));
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(activity().size(), before);
}

TEST_F(TreeMethods, TheStoresRefusalsPassThroughUnchanged) {
  const std::string missing = Uuid::v4().to_string();
  const std::string existing = add_host("web01");
  (void)timeline();
  const std::size_t recorded = activity().size();
  // `input` with `from` replaced by `to`, which is written into the JSON
  // as it is (escapes included).
  const auto replaced = [](std::string input, std::string_view from, std::string_view to) {
    return input.replace(input.find(from), from.size(), to);
  };
  const auto with_start_folder = [&](std::string input, std::string_view folder) {
    return replaced(std::move(input), R"("startDirectory":null)", R"("startDirectory":")" + std::string(folder) + "\"");
  };
  const struct {
    std::string command;
    std::string message;
  } cases[] = {
      {R"({"cmd":"createGroup","input":)" + group_input("   ") + "}", "a name is required"},
      {R"({"cmd":"createHost","input":)" + host_input(std::string(201, 'x')) + "}",
       "the name is too long (200 characters max)"},
      {R"({"cmd":"createHost","input":)" + host_input("web", std::nullopt, " ") + "}", "an address is required"},
      {R"({"cmd":"createHost","input":)" +
           host_input("web", std::nullopt, "192.0.2.1", std::nullopt, R"({"jumpHostId":)" + quoted(missing) + "}") +
           "}",
       "the jump host does not exist"},
      // Control characters: a NUL cuts the address the SSH library sees; a
      // start folder is typed into the remote shell, where Ctrl-U, Ctrl-C
      // or a carriage return act despite the quoting.
      {R"({"cmd":"createHost","input":)" +
           replaced(host_input("web", std::nullopt, "192.0.2.77"), "192.0.2.77", R"(localhost\u0000evil.example)") + "}",
       "the address must not contain control characters"},
      {R"({"cmd":"createHost","input":)" +
           host_input("web", std::nullopt, "192.0.2.1", std::nullopt, R"({"username":"root\u0000x"})") + "}",
       "the username must not contain control characters"},
      {R"({"cmd":"createGroup","input":{"parentId":null,"name":"Sites","defaults":{"username":"ops\r"},)"
       R"("color":null,"notes":null}})",
       "the username must not contain control characters"},
      {R"({"cmd":"createHost","input":)" + with_start_folder(host_input("web"), R"(/tmp\u0015touch /tmp/owned\r)") +
           "}",
       "the start folder must not contain control characters"},
      {R"({"cmd":"updateHost","id":)" + quoted(existing) + R"(,"input":)" +
           with_start_folder(host_input("web"), R"(/srv\u0003)") + "}",
       "the start folder must not contain control characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.command), error_reply("invalidInput", c.message)) << c.command;
  }
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(activity().size(), recorded);
  EXPECT_EQ(tree().hosts.size(), 1u);
  EXPECT_TRUE(tree().groups.empty());
}

TEST_F(TreeMethods, EveryMethodFailsLockedWhileTheVaultIsLocked) {
  const std::string group = add_group("Sites");
  const std::string host = add_host("web01", group);
  const std::size_t before = activity().size();
  lock_vault();
  const std::string commands[] = {
      R"({"cmd":"listTree"})",
      R"({"cmd":"createGroup","input":)" + group_input("New") + "}",
      R"({"cmd":"updateGroup","id":)" + quoted(group) + R"(,"input":)" + group_input("New") + "}",
      R"({"cmd":"deleteGroup","id":)" + quoted(group) + R"(,"recursive":true})",
      R"({"cmd":"createHost","input":)" + host_input("web02") + "}",
      R"({"cmd":"updateHost","id":)" + quoted(host) + R"(,"input":)" + host_input("web02") + "}",
      R"({"cmd":"duplicateHost","id":)" + quoted(host) + "}",
      R"({"cmd":"deleteHost","id":)" + quoted(host) + "}",
      R"({"cmd":"moveNode","node":)" + node("host", host) + R"(,"parent":null,"index":0})",
      R"({"cmd":"getEffectiveHost","id":)" + quoted(host) + "}",
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
  EXPECT_TRUE(timeline().empty());

  // Nothing was waiting in the locked buffer either, and nothing changed.
  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  EXPECT_EQ(activity().size(), before);
  const Tree after = tree();
  EXPECT_EQ(after.groups.size(), 1u);
  EXPECT_EQ(host_names(after), std::vector<std::string>{"web01"});
}

}  // namespace
}  // namespace qor::engine_test
