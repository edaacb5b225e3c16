// Accounts on a real store: the checks, the order, the logins a host
// offers, the login chosen for a host, and the reference clean-up.
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/credential_rows.hpp"
#include "qor/keys/key_deployment_rows.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor::inventory_test {
namespace {

using Rows = std::vector<std::string>;

class AccountTest : public InventoryTest {
 protected:
  // The host login list as "label|username|from group name|overrides|admin".
  Rows logins(const Uuid& host_id) {
    Rows out;
    for (const HostAccountView& view : ok(host_accounts(*store_, host_id))) {
      std::string from = "-";
      if (view.from_group) from = ok(get_group(*store_, *view.from_group)).name;
      out.push_back(view.label + "|" + view.username + "|" + from + "|" + (view.overrides_inherited ? "hides" : "-") +
                    "|" + (view.admin ? "admin" : "-"));
    }
    return out;
  }
};

TEST(AccountTexts, ChecksInOrder) {
  const std::string hundred_e_acute = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xc3\xa9";
    return s;
  }();
  const struct {
    std::string label;
    std::string username;
    std::string expected;
  } cases[] = {
      {" web ", " deploy ", "ok"},
      {"  ", "u", "enter a label for the account"},
      {hundred_e_acute, "u", "ok"},
      {hundred_e_acute + "e", "u", "the label is too long (100 characters max)"},
      {" DeFaUlT ", "u", "\"Default\" is the host's own login; choose another label"},
      {"Default admin", "u", "ok"},
      {"x", " ", "enter a username"},
      {"x", "de ploy", "the username cannot contain spaces"},
      {"x", "de\tploy", "the username cannot contain spaces"},
      {"x", "de\xc2\xa0ploy", "the username cannot contain spaces"},  // no-break space
      {"x", "de\x01ploy", "the username cannot contain spaces"},
      {"x", "de\xc2\x85ploy", "the username cannot contain spaces"},  // U+0085, a C1 control
      {"x", std::string(100, 'u'), "ok"},
      {"x", std::string(101, 'u'), "the username cannot contain spaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " / " + c.username);
    auto texts = validate_account_texts(c.label, c.username);
    EXPECT_EQ(texts ? "ok" : texts.error().message(), c.expected);
  }
  auto texts = validate_account_texts(" web ", " deploy ");
  EXPECT_EQ(texts->label, "web");
  EXPECT_EQ(texts->username, "deploy");
}

TEST_F(AccountTest, LabelsAreUniquePerOwnerIgnoringCase) {
  Group g = group("g");
  Host h = host("h", g.id);
  Account admin = account(NodeRef::host(h.id), "Admin", "root");
  EXPECT_EQ(outcome(create_account(*store_, AccountInput{NodeRef::host(h.id), " admin ", "x", {}, {}})),
            "InvalidInput: there is already an account labelled \"admin\" here");
  // The same comparison as the host's login list: full lower case.
  account(NodeRef::host(h.id), "ÉTÉ", "summer");
  EXPECT_EQ(outcome(create_account(*store_, AccountInput{NodeRef::host(h.id), "été", "x", {}, {}})),
            "InvalidInput: there is already an account labelled \"été\" here");
  account(NodeRef::group(g.id), "admin", "root");  // another owner
  ok(update_account(*store_, admin.id, AccountInput{NodeRef::host(h.id), "ADMIN", "root", {}, AccountRole::Admin}));
  EXPECT_EQ(rows("SELECT label, role, sort_order FROM accounts ORDER BY sort_order, label"),
            (Rows{"ADMIN|admin|1", "admin|user|1", "ÉTÉ|user|2"}));
}

TEST_F(AccountTest, OwnerAndCredentialMustExist) {
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(outcome(create_account(*store_, AccountInput{NodeRef::host(missing), "a", "u", {}, {}})),
            "NotFound: host " + missing.to_string());
  EXPECT_EQ(outcome(create_account(*store_, AccountInput{NodeRef::group(missing), "a", "u", {}, {}})),
            "NotFound: group " + missing.to_string());
  Host h = host("h");
  EXPECT_EQ(outcome(create_account(*store_, AccountInput{NodeRef::host(h.id), "a", "u", missing, {}})),
            "InvalidInput: the credential does not exist");
  EXPECT_EQ(outcome(validate_account(*store_, AccountInput{NodeRef::host(h.id), "a", "u", missing, {}}, std::nullopt)),
            "InvalidInput: the credential does not exist");
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), Rows{"0"});
}

TEST_F(AccountTest, ACredentialThatCannotBeReadIsNotReportedAsMissing) {
  Host h = host("h");
  CredentialRecord cred = password("pw", "secret");
  // A key size no credential can have makes the credential's row unreadable.
  exec("UPDATE credentials SET key_bits=5000000000");
  auto made = create_account(*store_, AccountInput{NodeRef::host(h.id), "a", "u", cred.id, {}});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), Rows{"0"});
}

TEST_F(AccountTest, AccountsGoLastAmongTheirOwners) {
  Host a = host("a");
  Host b = host("b");
  EXPECT_EQ(account(NodeRef::host(a.id), "one", "u").sort_order, 1);
  EXPECT_EQ(account(NodeRef::host(b.id), "one", "u").sort_order, 1);
  EXPECT_EQ(account(NodeRef::host(a.id), "two", "u").sort_order, 2);
  Account read = ok(get_account(*store_, ok(list_accounts(*store_, NodeRef::host(a.id)))[1].id));
  EXPECT_EQ(read.label, "two");
  EXPECT_EQ(read.owner, NodeRef::host(a.id));
  EXPECT_EQ(ok(list_accounts(*store_, std::nullopt)).size(), 3u);
}

TEST_F(AccountTest, UpdatesKeepTheOwner) {
  Host a = host("a");
  Host b = host("b");
  Account acct = account(NodeRef::host(a.id), "ops", "ops");
  const Rows before = rows("SELECT * FROM accounts");
  EXPECT_EQ(outcome(update_account(*store_, acct.id, AccountInput{NodeRef::host(b.id), "ops", "x", {}, {}})),
            "InvalidInput: an account cannot move to another host or group");
  EXPECT_EQ(outcome(update_account(*store_, acct.id, AccountInput{NodeRef::group(a.id), "ops", "x", {}, {}})),
            "InvalidInput: an account cannot move to another host or group");
  EXPECT_EQ(rows("SELECT * FROM accounts"), before);
  EXPECT_EQ(outcome(update_account(*store_, Uuid::v4(), AccountInput{NodeRef::host(a.id), "ops", "x", {}, {}})),
            "NotFound: account");
  Account changed = ok(
      update_account(*store_, acct.id, AccountInput{NodeRef::host(a.id), " Ops ", " admin ", {}, AccountRole::Admin}));
  EXPECT_EQ(changed.label, "Ops");
  EXPECT_EQ(changed.username, "admin");
  EXPECT_EQ(changed.sort_order, 1);
}

TEST_F(AccountTest, DeletingAnAccountClearsEveryReference) {
  Host h = host("h");
  Account gone = account(NodeRef::host(h.id), "gone", "u");
  Account kept = account(NodeRef::host(h.id), "kept", "u");
  CredentialRecord key = password("k", "pw");
  HostInput monitored = input_of(h);
  monitored.monitor_account_id = gone.id;
  ok(update_host(*store_, h.id, monitored));
  const std::string hid = h.id.to_string();
  exec(
      "INSERT INTO port_forwards (id,host_id,kind,bind_address,bind_port,account_id) VALUES "
      "('f1','" +
      hid + "','local','127.0.0.1',1,'" + gone.id.to_string() +
      "'),"
      "('f2','" +
      hid + "','local','127.0.0.1',2,'" + kept.id.to_string() + "')");
  ok(record_key_deployment(*store_, key.id, h.id, gone.id, "u", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, key.id, h.id, kept.id, "u", std::nullopt, std::nullopt));
  ok(record_key_deployment(*store_, key.id, h.id, std::nullopt, "root", std::nullopt, std::nullopt));

  Account deleted = ok(delete_account(*store_, gone.id, cleanups_));
  EXPECT_EQ(deleted, gone);
  EXPECT_EQ(rows("SELECT label FROM accounts"), Rows{"kept"});
  EXPECT_EQ(rows("SELECT id, coalesce(account_id,'NULL') FROM port_forwards ORDER BY id"),
            (Rows{"f1|NULL", "f2|" + kept.id.to_string()}));
  EXPECT_EQ(rows("SELECT coalesce(monitor_account_id,'NULL') FROM hosts"), Rows{"NULL"});
  EXPECT_EQ(rows("SELECT account_id FROM key_deployments ORDER BY account_id"), (Rows{"", kept.id.to_string()}));
  EXPECT_EQ(outcome(delete_account(*store_, gone.id, cleanups_)), "NotFound: account");
}

TEST_F(AccountTest, AHostOffersItsOwnLoginThenItsAccountsThenItsGroups) {
  Group top = group("top", std::nullopt, InheritableSettings{" root ", {}, {}, {}});
  Group mid = group("mid", top.id);
  Host h = host("h", mid.id);
  EXPECT_EQ(logins(h.id), Rows{"Default|root|-|-|admin"});

  account(NodeRef::group(top.id), "ops", "top-ops");
  account(NodeRef::group(top.id), "backup", "bk");
  account(NodeRef::group(mid.id), "OPS", "mid-ops");
  account(NodeRef::group(mid.id), "deploy", "group-deploy");
  account(NodeRef::host(h.id), "Deploy", "host-deploy", std::nullopt, AccountRole::Admin);
  account(NodeRef::host(h.id), "web", "root");
  EXPECT_EQ(logins(h.id), (Rows{"Default|root|-|-|admin", "Deploy|host-deploy|-|hides|admin", "web|root|-|-|admin",
                                "OPS|mid-ops|mid|-|-", "backup|bk|top|-|-"}));

  Host bare = host("bare");
  const auto list = ok(host_accounts(*store_, bare.id));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json::to_json(list[0]),
            R"({"id":null,"label":"Default","username":"","credentialId":null,"role":"user","fromGroup":null,)"
            R"("overridesInherited":false,"admin":false})");
}

TEST_F(AccountTest, ResolvingGivesTheLoginTheListShows) {
  CredentialRecord near_cred = password("near", "a");
  CredentialRecord far_cred = password("far", "b");
  Group top = group("top");
  Group mid = group("mid", top.id);
  Host h = host("h", mid.id, InheritableSettings{"me", {}, {}, {}});
  Account far_ops = account(NodeRef::group(top.id), "ops", "far", far_cred.id);
  Account near_ops = account(NodeRef::group(mid.id), "Ops", "near", near_cred.id);

  HostAccountView own = ok(resolve_account(*store_, h.id, std::nullopt));
  EXPECT_EQ(own.label, "Default");
  EXPECT_EQ(own.username, "me");
  EXPECT_EQ(ok(resolve_account(*store_, h.id, near_ops.id)).credential_id, near_cred.id);
  // The hidden account resolves to the one that hides it.
  HostAccountView hidden = ok(resolve_account(*store_, h.id, far_ops.id));
  EXPECT_EQ(hidden.id, near_ops.id);
  EXPECT_EQ(hidden.credential_id, near_cred.id);

  Host other = host("other");
  Account elsewhere = account(NodeRef::host(other.id), "elsewhere", "x");
  EXPECT_EQ(outcome(resolve_account(*store_, h.id, elsewhere.id)),
            "InvalidInput: the account \"elsewhere\" is not available on this host");
  ok(delete_account(*store_, elsewhere.id, cleanups_));
  EXPECT_EQ(outcome(resolve_account(*store_, h.id, elsewhere.id)),
            "InvalidInput: the account no longer exists; choose another");
}

TEST_F(AccountTest, HidingAndResolvingAgreeBeyondAscii) {
  CredentialRecord host_cred = password("host's", "a");
  CredentialRecord group_cred = password("group's", "b");
  Group g = group("g");
  Host h = host("h", g.id);
  Account host_summer = account(NodeRef::host(h.id), "été", "host-user", host_cred.id);
  Account group_summer = account(NodeRef::group(g.id), "ÉTÉ", "group-user", group_cred.id);
  // The list hides the group's account behind the host's ...
  EXPECT_EQ(logins(h.id), (Rows{"Default||-|-|-", "été|host-user|-|hides|-"}));
  // ... and choosing the hidden account gives that same entry, never a
  // login the list does not show.
  HostAccountView chosen = ok(resolve_account(*store_, h.id, group_summer.id));
  EXPECT_EQ(chosen.id, host_summer.id);
  EXPECT_EQ(chosen.credential_id, host_cred.id);
}

TEST_F(AccountTest, RowsOfOtherWritersReadAsTheRulesSay) {
  Host h = host("h");
  exec(
      "INSERT INTO accounts (id,host_id,group_id,label,username,role,sort_order) VALUES "
      "('" +
      Uuid::v4().to_string() + "','" + h.id.to_string() +
      "',NULL,'cap','u','Admin',5),"
      "('" +
      Uuid::v4().to_string() + "',NULL,NULL,'orphan','u','user',6)");
  auto all = ok(list_accounts(*store_, std::nullopt));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].role, AccountRole::User);
  EXPECT_EQ(all[1].owner, NodeRef::host(Uuid()));
}

}  // namespace
}  // namespace qor::inventory_test
