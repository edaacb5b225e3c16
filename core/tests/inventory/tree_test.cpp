// Groups and hosts on a real store: what is written, the checks, the
// jump-host chains, moves, copies and the delete cascades (whole tables).
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/inventory/inventory_batch.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor::inventory_test {
namespace {

using Rows = std::vector<std::string>;

class TreeTest : public InventoryTest {
 protected:
  // Hosts by name: group name, jump host name, sort order.
  Rows host_rows() {
    return rows(
        "SELECT h.name, coalesce(g.name,'-'), coalesce(j.name,'-'), h.sort_order FROM hosts h "
        "LEFT JOIN groups g ON g.id=h.group_id LEFT JOIN hosts j ON j.id=h.jump_host_id ORDER BY h.name");
  }
  // Groups by name: parent name, jump host name, sort order.
  Rows group_rows() {
    return rows(
        "SELECT g.name, coalesce(p.name,'-'), coalesce(j.name,'-'), g.sort_order FROM groups g "
        "LEFT JOIN groups p ON p.id=g.parent_id LEFT JOIN hosts j ON j.id=g.jump_host_id ORDER BY g.name");
  }
  // Every column of one host row, for "nothing changed" checks.
  Rows host_row(const Uuid& id) { return rows("SELECT * FROM hosts WHERE id='" + id.to_string() + "'"); }
};

TEST_F(TreeTest, NewItemsGoLastAmongTheirSiblings) {
  Group a = group("A");
  Group b = group("B");
  EXPECT_EQ(a.sort_order, 0);
  EXPECT_EQ(b.sort_order, 1);
  EXPECT_EQ(group("A1", a.id).sort_order, 0);  // another parent counts apart
  ok(delete_group(*store_, b.id, false, cleanups_));
  EXPECT_EQ(group("C").sort_order, 1);  // the highest plus one again
  EXPECT_EQ(host("h1").sort_order, 0);
  EXPECT_EQ(host("h2").sort_order, 1);
  EXPECT_EQ(host("h3", a.id).sort_order, 0);
}

TEST_F(TreeTest, HostsAreStoredInTheirCleanedForm) {
  HostInput input = host_input("  web 1  ");
  input.address = " 10.0.0.5 ";
  input.port = 2222;
  input.overrides.username = "   ";
  input.start_directory = "  /srv  ";
  input.tags = {" prod", "PROD", "", "db ", "Prod"};
  input.service_links = {{"Console", "https://console"}};
  input.notes = "one\r\ntwo\r\n  ";
  input.color = " red ";
  input.monitoring = true;
  Host host = ok(create_host(*store_, input));
  EXPECT_EQ(
      rows("SELECT name,address,port,username,start_directory,tags,service_links,notes,color,monitoring,"
           "created_at=updated_at,password_login_off_at FROM hosts"),
      Rows{"web 1|10.0.0.5|2222|NULL|/srv|[\"prod\",\"db\"]|[{\"label\":\"Console\",\"url\":\"https://console\"}]|"
           "one\ntwo| red |1|1|NULL"});
  EXPECT_EQ(host.tags, (std::vector<std::string>{"prod", "db"}));
  EXPECT_EQ(host.notes, "one\ntwo");
  EXPECT_EQ(host.id.version(), 4);
  EXPECT_GT(host.created_at, 0);
}

TEST_F(TreeTest, InputChecksWriteNothing) {
  Group a = group("A");
  const Uuid missing = Uuid::v4();
  struct Case {
    const char* what;
    HostInput input;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"blank name", host_input(" "), "InvalidInput: a name is required"});
  HostInput long_note = host_input("n");
  long_note.notes = std::string(65537, 'x');
  cases.push_back({"note over 64 KiB", long_note,
                   "InvalidInput: the note is too long: 65 KiB, the limit is 64 KiB. Shorten it, or move part of it "
                   "to the group's note"});
  HostInput no_group = host_input("g", missing);
  cases.push_back({"missing group", no_group, "NotFound: group " + missing.to_string()});
  HostInput bad_link = host_input("l", a.id);
  bad_link.service_links = {{"Docs", "ftp://docs"}};
  cases.push_back({"bad link", bad_link, "InvalidInput: service link \"Docs\" must start with http:// or https://"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(create_host(*store_, c.input)), c.expected);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM hosts"), Rows{"0"});

  GroupInput bad_parent{missing, "x", {}, {}, {}};
  EXPECT_EQ(outcome(create_group(*store_, bad_parent)), "NotFound: group " + missing.to_string());
  GroupInput long_name{std::nullopt, std::string(201, 'g'), {}, {}, {}};
  EXPECT_EQ(outcome(create_group(*store_, long_name)), "InvalidInput: the name is too long (200 characters max)");
  EXPECT_EQ(group_rows(), Rows{"A|-|-|0"});
}

TEST_F(TreeTest, NotesAreCheckedAndCleaned) {
  Host h = host("h");
  Group g = group("g");
  ok(set_notes(*store_, NodeRef::host(h.id), std::string(65536, 'n')));
  EXPECT_EQ(outcome(set_notes(*store_, NodeRef::host(h.id), std::string(65537, 'n'))),
            "InvalidInput: the note is too long: 65 KiB, the limit is 64 KiB. Shorten it, or move part of it to "
            "the group's note");
  ok(set_notes(*store_, NodeRef::group(g.id), std::string("\r\n  \n")));
  ok(set_notes(*store_, NodeRef::host(h.id), std::string("  a\r\nb  ")));
  EXPECT_EQ(rows("SELECT notes FROM hosts UNION ALL SELECT notes FROM groups"), (Rows{"  a\nb", "NULL"}));
  const Rows before = host_row(h.id);
  ok(set_notes(*store_, NodeRef::group(g.id), std::string("group note")));
  EXPECT_EQ(host_row(h.id), before);  // a group's note touches no host time
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(outcome(set_notes(*store_, NodeRef::host(missing), std::nullopt)), "NotFound: host " + missing.to_string());
  EXPECT_EQ(outcome(set_notes(*store_, NodeRef::group(missing), std::nullopt)),
            "NotFound: group " + missing.to_string());
}

TEST_F(TreeTest, AGroupCannotBeMovedInsideItself) {
  Group a = group("A");
  Group child = group("child", a.id);
  Group grandchild = group("grandchild", child.id);
  GroupInput input = input_of(a);
  for (const Uuid& parent : {a.id, child.id, grandchild.id}) {
    input.parent_id = parent;
    EXPECT_EQ(outcome(update_group(*store_, a.id, input)), "InvalidInput: a group cannot be moved inside itself");
  }
  Group other = group("other");
  input.parent_id = other.id;
  input.name = " A2 ";
  Group moved = ok(update_group(*store_, a.id, input));
  EXPECT_EQ(moved.name, "A2");
  EXPECT_EQ(moved.sort_order, 0);  // a new parent does not renumber
  EXPECT_EQ(group_rows(), (Rows{"A2|other|-|0", "child|A2|-|0", "grandchild|child|-|0", "other|-|-|1"}));
}

TEST_F(TreeTest, AJumpChainThatDoesNotEndChangesNothing) {
  Host a = host("a");
  Host b = host("b", std::nullopt, InheritableSettings{{}, {}, a.id, {}});
  const Uuid missing = Uuid::v4();

  // Creating with a jump host that is not there leaves no row behind.
  HostInput orphan = host_input("orphan");
  orphan.overrides.jump_host_id = missing;
  EXPECT_EQ(outcome(create_host(*store_, orphan)), "InvalidInput: the jump host does not exist");

  // Closing a loop is refused, and the other changes of the same input are
  // not kept either.
  HostInput change = input_of(a);
  change.name = "renamed";
  change.overrides.jump_host_id = b.id;
  const Rows before = host_row(a.id);
  EXPECT_EQ(outcome(update_host(*store_, a.id, change)), "InvalidInput: the jump host chain loops back on itself");
  EXPECT_EQ(host_row(a.id), before);
  change.overrides.jump_host_id = missing;
  EXPECT_EQ(outcome(update_host(*store_, a.id, change)), "InvalidInput: the jump host does not exist");
  EXPECT_EQ(host_row(a.id), before);

  // A loop closed through a group's jump host counts as well.
  Group via_b = group("via b", std::nullopt, InheritableSettings{{}, {}, b.id, {}});
  change = input_of(a);
  change.group_id = via_b.id;
  EXPECT_EQ(outcome(update_host(*store_, a.id, change)), "InvalidInput: the jump host chain loops back on itself");
  EXPECT_EQ(host_row(a.id), before);
  EXPECT_EQ(host_rows(), (Rows{"a|-|-|0", "b|-|a|1"}));
  EXPECT_EQ(outcome(check_jump_host(*store_, b.id)), "ok");
}

TEST_F(TreeTest, AGroupJumpHostNamingTheHostItselfIsDropped) {
  Group g = group("g");
  Host h = host("h", g.id);
  ok(update_group(*store_, g.id, GroupInput{std::nullopt, "g", InheritableSettings{{}, {}, h.id, {}}, {}, {}}));
  EffectiveHost view = ok(effective_host(*store_, h.id));
  EXPECT_EQ(view.jump_host_id, std::nullopt);
  EXPECT_EQ(view.jump_host_from, std::nullopt);
  EXPECT_EQ(outcome(check_jump_host(*store_, h.id)), "ok");
  // Another host in the group does jump through h.
  Host other = host("other", g.id);
  EXPECT_EQ(ok(effective_host(*store_, other.id)).jump_host_id, h.id);
}

TEST_F(TreeTest, EffectiveSettingsComeFromTheNearestGroupThatSetsThem) {
  const Uuid cred_top = Uuid::v4();
  const Uuid profile = Uuid::v4();
  Group top = group("top", std::nullopt, InheritableSettings{"top-user", cred_top, {}, profile});
  Group mid = group("mid", top.id, InheritableSettings{"mid-user", {}, {}, {}});
  Host h = host("h", mid.id);
  EffectiveHost view = ok(effective_host(*store_, h.id));
  EXPECT_EQ(view.username, "mid-user");
  EXPECT_EQ(view.username_from, mid.id);
  EXPECT_EQ(view.credential_id, cred_top);
  EXPECT_EQ(view.credential_from, top.id);
  EXPECT_EQ(view.profile_from, top.id);
  EXPECT_EQ(view.jump_host_id, std::nullopt);

  HostInput own = input_of(h);
  own.overrides.username = "me";
  ok(update_host(*store_, h.id, own));
  view = ok(effective_host(*store_, h.id));
  EXPECT_EQ(view.username, "me");
  EXPECT_EQ(view.username_from, std::nullopt);
  const std::string text = json::to_json(view);
  EXPECT_EQ(text.substr(text.rfind("\"username\":")),
            "\"username\":\"me\",\"credentialId\":\"" + cred_top.to_string() +
                "\",\"jumpHostId\":null,\"profileId\":\"" + profile.to_string() +
                "\",\"usernameFrom\":null,\"credentialFrom\":\"" + top.id.to_string() +
                "\",\"jumpHostFrom\":null,\"profileFrom\":\"" + top.id.to_string() + "\"}");
}

TEST_F(TreeTest, LoopingGroupChainsAreReportedNotWalkedForever) {
  Group a = group("a");
  Group b = group("b", a.id);
  Host h = host("h", b.id);
  exec("UPDATE groups SET parent_id='" + b.id.to_string() + "' WHERE id='" + a.id.to_string() + "'");
  EXPECT_EQ(outcome(effective_host(*store_, h.id)), "Internal: group cycle detected");
  EXPECT_EQ(outcome(group_ancestors(*store_, b.id)), "Internal: group cycle detected");
  EXPECT_EQ(outcome(host_accounts(*store_, h.id)), "Internal: group cycle detected");
}

TEST_F(TreeTest, DeletingAHostTakesEverythingThatHangsOnIt) {
  Host gone = host("gone");
  Host stays = host("stays", std::nullopt, InheritableSettings{{}, {}, gone.id, {}});
  Group jumps = group("jumps", std::nullopt, InheritableSettings{{}, {}, gone.id, {}});
  CredentialRecord key = password("cred", "pw");
  Account own = account(NodeRef::host(gone.id), "ops", "ops");
  Account other = account(NodeRef::host(stays.id), "ops", "ops");
  const std::string g = gone.id.to_string();
  const std::string s = stays.id.to_string();
  exec(
      "INSERT INTO port_forwards (id,host_id,kind,bind_address,bind_port,account_id) VALUES "
      "('f1','" +
      g + "','local','127.0.0.1',1,NULL),('f2','" + s + "','local','127.0.0.1',2,'" + own.id.to_string() +
      "');"
      "INSERT INTO clips (id,host_id,text,source,sort_order,created_at,updated_at) VALUES "
      "('c1','" +
      g +
      "','x','manual',0,0,0),('c2',NULL,'global','manual',0,0,0);"
      "INSERT INTO sync_pairs (id,host_id,data) VALUES ('p1','" +
      g + "','{}'),('p2','" + s +
      "','{}');"
      "INSERT INTO sync_snapshot VALUES ('p1','a',0,0,0,0,0),('p2','b',0,0,0,0,0);"
      "INSERT INTO sync_log (pair_id,at,level,message) VALUES ('p1',0,'info','x'),('p2',0,'info','y');");
  ok(record_key_deployment(*store_, key.id, gone.id, std::nullopt, "root", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, key.id, stays.id, other.id, "ops", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, key.id, stays.id, own.id, "ops", std::nullopt, std::nullopt));
  ok(set_notes(*store_, NodeRef::host(stays.id), std::string("keep")));

  ok(delete_host(*store_, gone.id, cleanups_));
  EXPECT_EQ(host_rows(), Rows{"stays|-|-|1"});
  EXPECT_EQ(group_rows(), Rows{"jumps|-|-|0"});
  EXPECT_EQ(rows("SELECT host_id, label FROM accounts"), Rows{s + "|ops"});
  EXPECT_EQ(rows("SELECT id, coalesce(account_id,'NULL') FROM port_forwards"), Rows{"f2|NULL"});
  EXPECT_EQ(rows("SELECT id FROM clips"), Rows{"c2"});
  EXPECT_EQ(rows("SELECT id FROM sync_pairs"), Rows{"p2"});
  EXPECT_EQ(rows("SELECT pair_id FROM sync_snapshot"), Rows{"p2"});
  EXPECT_EQ(rows("SELECT pair_id FROM sync_log"), Rows{"p2"});
  EXPECT_EQ(rows("SELECT host_id, account_id FROM key_deployments"), Rows{s + "|" + other.id.to_string()});
  EXPECT_EQ(outcome(delete_host(*store_, gone.id, cleanups_)), "NotFound: host " + g);
}

TEST_F(TreeTest, DeletingAGroupMovesItsContentsUp) {
  Group top = group("top");
  Group doomed = group("doomed", top.id);
  group("first", top.id);
  Group sub = group("sub", doomed.id);
  host("h0", doomed.id);
  host("h1", doomed.id);
  host("h2", sub.id);
  account(NodeRef::group(doomed.id), "ops", "ops");
  account(NodeRef::group(top.id), "ops", "ops");
  ok(delete_group(*store_, doomed.id, false, cleanups_));
  EXPECT_EQ(group_rows(), (Rows{"first|top|-|1", "sub|top|-|0", "top|-|-|0"}));
  EXPECT_EQ(host_rows(), (Rows{"h0|top|-|0", "h1|top|-|1", "h2|sub|-|0"}));
  EXPECT_EQ(rows("SELECT g.name FROM accounts a JOIN groups g ON g.id=a.group_id"), Rows{"top"});

  ok(delete_group(*store_, top.id, false, cleanups_));  // a top group's contents go to the top
  EXPECT_EQ(group_rows(), (Rows{"first|-|-|1", "sub|-|-|0"}));
  EXPECT_EQ(host_rows(), (Rows{"h0|-|-|0", "h1|-|-|1", "h2|sub|-|0"}));
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), Rows{"0"});
}

TEST_F(TreeTest, DeletingAGroupRecursivelyTakesItsWholeSubtree) {
  Group outside = group("outside");
  Group a = group("a");
  Group b = group("b", a.id);
  Group c = group("c", b.id);
  Group d = group("d", c.id);
  Host kept = host("kept", outside.id, InheritableSettings{{}, {}, std::nullopt, {}});
  Host deep = host("deep", d.id);
  host("mid", b.id);
  account(NodeRef::group(c.id), "ops", "ops");
  account(NodeRef::host(deep.id), "ops", "ops");
  account(NodeRef::group(outside.id), "ops", "ops");
  HostInput jump = input_of(kept);
  jump.overrides.jump_host_id = deep.id;
  ok(update_host(*store_, kept.id, jump));
  ok(delete_group(*store_, a.id, true, cleanups_));
  EXPECT_EQ(group_rows(), Rows{"outside|-|-|0"});
  EXPECT_EQ(host_rows(), Rows{"kept|outside|-|0"});
  EXPECT_EQ(rows("SELECT g.name FROM accounts a JOIN groups g ON g.id=a.group_id"), Rows{"outside"});
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), Rows{"1"});
}

TEST_F(TreeTest, DeletingAGroupEndsOnLoopingParentLinks) {
  Group a = group("a");
  Group b = group("b", a.id);
  Group c = group("c", b.id);
  host("in-b", b.id);
  host("in-c", c.id);
  Group outside = group("outside");
  // A damaged file: a's parent is c, so a -> b -> c -> a.
  exec("UPDATE groups SET parent_id='" + c.id.to_string() + "' WHERE id='" + a.id.to_string() + "'");
  ok(delete_group(*store_, b.id, true, cleanups_));
  EXPECT_EQ(group_rows(), Rows{"outside|-|-|" + std::to_string(outside.sort_order)});
  EXPECT_EQ(host_rows(), Rows{});
}

TEST_F(TreeTest, MovingRenumbersTheNewSiblings) {
  Group g = group("g");
  Host a = host("a", g.id);
  Host b = host("b", g.id);
  host("c", g.id);
  Host x = host("x");
  ok(move_node(*store_, NodeRef::host(x.id), g.id, 0));
  EXPECT_EQ(host_rows(), (Rows{"a|g|-|1", "b|g|-|2", "c|g|-|3", "x|g|-|0"}));
  ok(move_node(*store_, NodeRef::host(a.id), g.id, 1000));
  EXPECT_EQ(host_rows(), (Rows{"a|g|-|3", "b|g|-|1", "c|g|-|2", "x|g|-|0"}));
  const Rows before = host_row(b.id);
  ok(move_node(*store_, NodeRef::host(b.id), g.id, 1));  // where it is already
  EXPECT_EQ(host_row(b.id), before);                    // updated_at untouched too
  ok(move_node(*store_, NodeRef::host(b.id), std::nullopt, 0));
  EXPECT_EQ(host_rows(), (Rows{"a|g|-|3", "b|-|-|0", "c|g|-|2", "x|g|-|0"}));

  Group child = group("child", g.id);
  EXPECT_EQ(outcome(move_node(*store_, NodeRef::group(g.id), child.id, 0)),
            "InvalidInput: a group cannot be moved inside itself");
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(outcome(move_node(*store_, NodeRef::group(child.id), missing, 0)),
            "NotFound: group " + missing.to_string());
  EXPECT_EQ(outcome(move_node(*store_, NodeRef::host(missing), std::nullopt, 0)),
            "NotFound: host " + missing.to_string());
  ok(move_node(*store_, NodeRef::group(child.id), std::nullopt, 0));
  EXPECT_EQ(group_rows(), (Rows{"child|-|-|0", "g|-|-|1"}));
}

TEST_F(TreeTest, DuplicatingCopiesTheHostAndItsOwnAccounts) {
  Group g = group("g");
  Account group_account = account(NodeRef::group(g.id), "shared", "shared");
  HostInput input = host_input("web", g.id);
  input.tags = {"prod"};
  input.notes = "note";
  Host original = ok(create_host(*store_, input));
  Account ops = account(NodeRef::host(original.id), "ops", "ops", std::nullopt, AccountRole::Admin);
  account(NodeRef::host(original.id), "deploy", "deploy");
  HostInput monitored = input_of(original);
  monitored.monitor_account_id = ops.id;
  original = ok(update_host(*store_, original.id, monitored));
  ok(set_password_login_off(*store_, original.id, 1234));

  Host copy = ok(duplicate_host(*store_, original.id));
  EXPECT_EQ(copy.name, "web (copy)");
  EXPECT_EQ(copy.group_id, g.id);
  EXPECT_EQ(copy.tags, original.tags);
  EXPECT_EQ(copy.notes, "note");
  EXPECT_EQ(copy.sort_order, 1);
  EXPECT_EQ(copy.password_login_off_at, std::nullopt);
  auto copied = ok(list_accounts(*store_, NodeRef::host(copy.id)));
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].label, "ops");
  EXPECT_EQ(copied[0].role, AccountRole::Admin);
  EXPECT_EQ(copied[1].label, "deploy");
  EXPECT_EQ(copy.monitor_account_id, copied[0].id);

  // A group's account stays the monitor account of the copy.
  monitored.monitor_account_id = group_account.id;
  ok(update_host(*store_, original.id, monitored));
  EXPECT_EQ(ok(duplicate_host(*store_, original.id)).monitor_account_id, group_account.id);
}

TEST_F(TreeTest, ADuplicateThatFailsLeavesNothingBehind) {
  Host original = host(std::string(195, 'n'));
  account(NodeRef::host(original.id), "ops", "ops");
  EXPECT_EQ(outcome(duplicate_host(*store_, original.id)), "InvalidInput: the name is too long (200 characters max)");
  EXPECT_EQ(rows("SELECT count(*) FROM hosts"), Rows{"1"});
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), Rows{"1"});
}

TEST_F(TreeTest, RepairAfterARestoreBreaksLoops) {
  Group a = group("a");
  Group b = group("b", a.id);
  exec("UPDATE groups SET parent_id='" + b.id.to_string() + "' WHERE id='" + a.id.to_string() + "'");
  Group orphan = group("orphan");
  exec("UPDATE groups SET parent_id='" + Uuid::v4().to_string() + "' WHERE id='" + orphan.id.to_string() + "'");
  Host x = host("x");
  Host y = host("y", std::nullopt, InheritableSettings{{}, {}, x.id, {}});
  Host z = host("z", std::nullopt, InheritableSettings{{}, {}, y.id, {}});
  exec("UPDATE hosts SET jump_host_id='" + y.id.to_string() + "' WHERE id='" + x.id.to_string() + "'");
  ok(repair_links(*store_));
  // a comes first in list order: it goes to the top and b stays under it.
  EXPECT_EQ(rows("SELECT name, coalesce(parent_id,'-') FROM groups ORDER BY name"),
            (Rows{"a|-", "b|" + a.id.to_string(), "orphan|-"}));
  // x is checked first: its loop through y is cut there.
  EXPECT_EQ(host_rows(), (Rows{"x|-|-|0", "y|-|x|1", "z|-|y|2"}));
  (void)z;
}

// Many links in one call end exactly as one merge per link, in order,
// would: the link that closes a loop is refused where it comes, and later
// links still see the ones made before it.
TEST_F(TreeTest, ManyJumpLinksAtOnceEndAsOneAtATime) {
  InheritableSettings through_a;
  Host a = host("a");
  through_a.jump_host_id = a.id;
  Group via_a = group("via-a", std::nullopt, through_a);
  Host b = host("b");
  Host c = host("c");
  Host d = host("d");
  Host e = host("e", via_a.id);  // jumps through a by its group
  const Uuid missing = Uuid::v4();
  const std::vector<JumpLink> links = {
      {b.id, a.id},     // b -> a
      {c.id, b.id},     // c -> b -> a
      {a.id, c.id},     // would make a -> c -> b -> a
      {d.id, missing},  // no such jump host
      {d.id, c.id},     // d -> c -> b -> a
      {a.id, e.id},     // e jumps through a already: a loop through the group
      {e.id, d.id},     // e changes from a to d: d -> c -> b -> a, no loop
      {a.id, d.id},     // now a -> d -> c -> b -> a
      {missing, a.id},  // no such host
  };
  auto outcomes = link_jump_hosts(*store_, links);
  ASSERT_TRUE(outcomes) << outcomes.error().debug();
  std::vector<std::string> texts;
  for (const auto& refused : *outcomes) texts.push_back(refused ? refused->detail() : "ok");
  EXPECT_EQ(texts, (std::vector<std::string>{"ok", "ok", "the jump host chain loops back on itself",
                                             "the jump host does not exist", "ok",
                                             "the jump host chain loops back on itself", "ok",
                                             "the jump host chain loops back on itself",
                                             "host " + missing.to_string()}));
  EXPECT_EQ(host_rows(), (Rows{"a|-|-|0", "b|-|a|1", "c|-|b|2", "d|-|c|3", "e|via-a|d|0"}));
  for (const Host& h : {a, b, c, d, e}) EXPECT_EQ(outcome(check_jump_host(*store_, h.id)), "ok") << h.name;

  // The same links one merge at a time give the same table.
  std::vector<std::string> one_by_one;
  for (const Host& h : {a, b, c, d}) ok(update_host(*store_, h.id, input_of(h)));
  ok(update_host(*store_, e.id, input_of(e)));
  for (const JumpLink& link : links) {
    auto merged = merge_imported_host(*store_, link.host_id, link.jump_host_id);
    one_by_one.push_back(merged ? "ok" : merged.error().detail());
  }
  EXPECT_EQ(one_by_one, texts);
  EXPECT_EQ(host_rows(), (Rows{"a|-|-|0", "b|-|a|1", "c|-|b|2", "d|-|c|3", "e|via-a|d|0"}));
}

TEST_F(TreeTest, ImportedHostsTakeTheirJumpHost) {
  Host bastion = host("bastion");
  Host inner = host("inner");
  ok(merge_imported_host(*store_, inner.id, bastion.id));
  EXPECT_EQ(host_rows(), (Rows{"bastion|-|-|0", "inner|-|bastion|1"}));
  EXPECT_EQ(outcome(merge_imported_host(*store_, bastion.id, inner.id)),
            "InvalidInput: the jump host chain loops back on itself");
  EXPECT_EQ(host_rows(), (Rows{"bastion|-|-|0", "inner|-|bastion|1"}));
}

TEST_F(TreeTest, DamagedRowsReadLeniently) {
  Host h = host("h");
  exec("UPDATE hosts SET tags='not json', service_links='[1]', credential_id='nope', group_id='x' WHERE id='" +
       h.id.to_string() + "'");
  Host read = ok(get_host(*store_, h.id));
  EXPECT_EQ(read.tags, std::vector<std::string>{});
  EXPECT_EQ(read.service_links, std::vector<ServiceLink>{});
  EXPECT_EQ(read.overrides.credential_id, std::nullopt);
  EXPECT_EQ(read.group_id, std::nullopt);
  exec("UPDATE hosts SET port=70000");
  EXPECT_EQ(list_hosts(*store_).error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(get_host(*store_, h.id).error().kind(), CoreError::Kind::Db);
}

TEST_F(TreeTest, TheTreeListsGroupsAndHostsInOrder) {
  EXPECT_EQ(json::to_json(ok(load_tree(*store_))), R"({"groups":[],"hosts":[]})");
  Group g2 = group("b");
  Group g1 = group("a");
  ok(move_node(*store_, NodeRef::group(g1.id), std::nullopt, 0));
  host("z");
  host("y");
  Tree tree = ok(load_tree(*store_));
  ASSERT_EQ(tree.groups.size(), 2u);
  EXPECT_EQ(tree.groups[0].id, g1.id);
  EXPECT_EQ(tree.groups[1].id, g2.id);
  ASSERT_EQ(tree.hosts.size(), 2u);
  EXPECT_EQ(tree.hosts[0].name, "z");
  EXPECT_EQ(tree.hosts[1].name, "y");
}

}  // namespace
// A long write (an import of many thousand hosts in one transaction)
// holds the store's lock for its whole length; the tree is read meanwhile,
// as it was last committed, without the write's rows.
TEST_F(InventoryTest, TheTreeIsReadWhileALongWriteHoldsTheStore) {
  host("saved");
  std::promise<void> writing;
  std::promise<void> read_done;
  auto read_seen = read_done.get_future();
  std::thread writer([&] {
    (void)store_->with_connection([&](sql::Connection& db) -> Store::Status {
      auto transaction = sql::Transaction::begin(db);
      if (!transaction) return tl::unexpected(transaction.error());
      InventoryBatch batch(db);
      (void)batch.create_host(host_input("uncommitted"));
      writing.set_value();
      // Held until the tree was read, or given up after a while: a reader
      // that waited for this lock fails the expectation below.
      EXPECT_EQ(read_seen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      return transaction->commit();
    });
  });
  writing.get_future().wait();
  auto tree = load_tree(*store_);
  read_done.set_value();
  writer.join();
  ASSERT_TRUE(tree) << tree.error().debug();
  ASSERT_EQ(tree->hosts.size(), 1u);
  EXPECT_EQ(tree->hosts[0].name, "saved");
  EXPECT_EQ(ok(load_tree(*store_)).hosts.size(), 2u);
}

}  // namespace qor::inventory_test
