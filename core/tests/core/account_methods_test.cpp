// The account requests through the whole request path against a real
// store: the replies, the events and wake-ups in their order, and the
// activity entry each change leaves, worded with the account's owner.

#include <gtest/gtest.h>

#include "inventory_fixture.hpp"
#include "qor/inventory/account.hpp"
#include "qor/inventory/host.hpp"
#include "qor/inventory/tree_rows.hpp"

namespace qor::engine_test {
namespace {

class AccountMethods : public InventoryApiTest {
 protected:
  static std::vector<std::string> labels_of(const json::Value& list) {
    std::vector<std::string> labels;
    if (!list.is_array()) return labels;
    for (const json::Value& item : list.as_array()) labels.push_back(text_of(item, "label"));
    return labels;
  }
  std::vector<std::string> listed(std::string_view owner_json) {
    return labels_of(ok(R"({"cmd":"listAccounts","owner":)" + std::string(owner_json) + "}", "accounts"));
  }
};

TEST_F(AccountMethods, EachChangeIsAnnouncedAndRecordedWithItsOwner) {
  const std::string web = add_host("web01");
  const std::string production = add_group("Production");
  const std::size_t before = activity().size();

  json::Value admin = ok(R"({"cmd":"createAccount","input":)" +
                             account_input(node("host", web), "Admin", "root", std::nullopt, "admin") + "}",
                         "account");
  const std::string admin_id = text_of(admin, "id");
  EXPECT_EQ(text_of(admin, "label"), "Admin");
  EXPECT_EQ(text_of(admin, "role"), "admin");
  EXPECT_EQ(timeline(), (Events{"accountsChanged", "activityAdded"}));

  const std::string deploy = add_account(node("group", production), "Deploy", "deploy");
  json::Value changed = ok(R"({"cmd":"updateAccount","id":)" + quoted(deploy) + R"(,"input":)" +
                               account_input(node("group", production), "Deploy", "deployer") + "}",
                           "account");
  EXPECT_EQ(text_of(changed, "username"), "deployer");
  EXPECT_EQ(timeline(), (Events{"accountsChanged", "activityAdded"}));

  EXPECT_EQ(call(R"({"cmd":"deleteAccount","id":)" + quoted(deploy) + "}").json, R"({"kind":"unit"})");
  // Hosts may have lost their monitoring account, forwards and sync pairs
  // theirs (announced by those subsystems as they hear of it, among the
  // schedulers' wake-ups); then it is recorded.
  EXPECT_EQ(timeline(), (Events{"accountsChanged", "treeChanged", "forwardsChanged", "syncPairsChanged", "wakeMetrics",
                                "wakeSync", "activityAdded"}));

  const std::vector<ActivityEntry> all = activity();
  ASSERT_EQ(all.size(), before + 4);
  struct Expected {
    std::string summary;
    std::string account;
    std::optional<Uuid> host_id;
    std::optional<std::string> host_name;
  };
  const Expected expected[] = {
      {"Added account Admin (root) to web01", "Admin (root)", uuid(web), "web01"},
      {"Added account Deploy (deploy) to group Production", "Deploy (deploy)", std::nullopt, std::nullopt},
      {"Changed account Deploy (deployer) on group Production", "Deploy (deployer)", std::nullopt, std::nullopt},
      {"Removed account Deploy (deployer) from group Production", "Deploy (deployer)", std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const ActivityEntry& entry = all[before + i];
    EXPECT_EQ(entry.kind, ActivityKind::AccountChanged);
    EXPECT_EQ(entry.summary, expected[i].summary);
    EXPECT_EQ(entry.account, expected[i].account);
    EXPECT_EQ(entry.host_id, expected[i].host_id);
    // A host's account names the host; the writer fills in its name.
    EXPECT_EQ(entry.host_name, expected[i].host_name);
    EXPECT_EQ(entry.detail, std::nullopt);
  }
}

TEST_F(AccountMethods, AnOwnerThatCannotBeReadStillLeavesAnEntry) {
  const std::string host = add_host("web01");
  const std::string group = add_group("Production");
  const std::string on_host = add_account(node("host", host), "Admin", "root");
  const std::string on_group = add_account(node("group", group), "Deploy", "deploy");
  // Owners gone from under their accounts, as a damaged file may have it.
  auto db = raw_database();
  ASSERT_TRUE(db.exec("DELETE FROM hosts WHERE id='" + host + "'"));
  ASSERT_TRUE(db.exec("DELETE FROM groups WHERE id='" + group + "'"));

  ok(R"({"cmd":"deleteAccount","id":)" + quoted(on_host) + "}", "unit");
  ok(R"({"cmd":"deleteAccount","id":)" + quoted(on_group) + "}", "unit");
  const std::vector<ActivityEntry> all = activity();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].summary, "Removed account Admin (root) from ");
  EXPECT_EQ(all[all.size() - 2].host_id, uuid(host));
  EXPECT_EQ(all[all.size() - 2].host_name, std::nullopt);
  EXPECT_EQ(all.back().summary, "Removed account Deploy (deploy) from a group");
}

TEST_F(AccountMethods, DeletingAMonitoringAccountClearsItFromTheHost) {
  const std::string host = add_host("db01");
  const std::string account = add_account(node("host", host), "Monitor", "nagios");
  ok(R"({"cmd":"updateHost","id":)" + quoted(host) + R"(,"input":)" +
         host_input("db01", std::nullopt, "192.0.2.10", account) + "}",
     "host");
  timeline();

  ok(R"({"cmd":"deleteAccount","id":)" + quoted(account) + "}", "unit");
  auto after = get_host(*store(), uuid(host));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->monitor_account_id, std::nullopt);
  const Events events = timeline();
  EXPECT_NE(std::find(events.begin(), events.end(), "treeChanged"), events.end());
}

TEST_F(AccountMethods, ListsHoldOwnAccountsOrEveryAccountOrAHostsLogins) {
  const std::string group = add_group("Production", std::nullopt, R"({"username":"ubuntu"})");
  const std::string host = add_host("web01", group);
  add_account(node("group", group), "Deploy", "deploy");
  add_account(node("host", host), "Admin", "root");

  EXPECT_EQ(listed("null"), (std::vector<std::string>{"Admin", "Deploy"}));
  // A group's list holds its own accounts, not those of its hosts.
  EXPECT_EQ(listed(node("group", group)), std::vector<std::string>{"Deploy"});
  EXPECT_EQ(listed(node("host", host)), std::vector<std::string>{"Admin"});

  json::Value logins = ok(R"({"cmd":"listHostAccounts","hostId":)" + quoted(host) + "}", "effectiveAccounts");
  EXPECT_EQ(labels_of(logins), (std::vector<std::string>{"Default", "Admin", "Deploy"}));
  ASSERT_TRUE(logins.is_array());
  EXPECT_EQ(text_of(logins.as_array()[0], "username"), "ubuntu");
  EXPECT_TRUE(timeline().empty()) << "listing publishes nothing";
}

TEST_F(AccountMethods, TheStoresRefusalsPassThroughAndChangeNothing) {
  const std::string host = add_host("web01");
  const std::string other = add_host("web02");
  const std::string admin = add_account(node("host", host), "Admin", "root");
  const std::string missing = Uuid::v4().to_string();
  const std::size_t before = activity().size();
  const struct {
    std::string command;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"createAccount","input":)" + account_input(node("host", host), "Default", "x") + "}",
       error_reply("invalidInput", "\"Default\" is the host's own login; choose another label")},
      {R"({"cmd":"createAccount","input":)" + account_input(node("host", host), "admin", "x") + "}",
       error_reply("invalidInput", "there is already an account labelled \"admin\" here")},
      {R"({"cmd":"createAccount","input":)" + account_input(node("host", host), "Ops", "a b") + "}",
       error_reply("invalidInput", "the username cannot contain spaces")},
      {R"({"cmd":"updateAccount","id":)" + quoted(admin) + R"(,"input":)" +
           account_input(node("host", other), "Admin", "root") + "}",
       error_reply("invalidInput", "an account cannot move to another host or group")},
      {R"({"cmd":"updateAccount","id":)" + quoted(missing) + R"(,"input":)" +
           account_input(node("host", host), "Ops", "ops") + "}",
       error_reply("notFound", "not found: account")},
      {R"({"cmd":"deleteAccount","id":)" + quoted(missing) + "}", error_reply("notFound", "not found: account")},
      {R"({"cmd":"listHostAccounts","hostId":)" + quoted(missing) + "}",
       error_reply("notFound", "not found: host " + missing)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.command), c.reply) << c.command;
    EXPECT_TRUE(timeline().empty()) << c.command;
  }
  EXPECT_EQ(activity().size(), before);
  EXPECT_EQ(listed("null"), std::vector<std::string>{"Admin"});
}

TEST_F(AccountMethods, EveryMethodFailsLockedWhileTheVaultIsLocked) {
  const std::string host = add_host("web01");
  const std::string admin = add_account(node("host", host), "Admin", "root");
  const std::size_t before = activity().size();
  lock_vault();
  const std::string commands[] = {
      R"({"cmd":"listAccounts","owner":null})",
      R"({"cmd":"listHostAccounts","hostId":)" + quoted(host) + "}",
      R"({"cmd":"createAccount","input":)" + account_input(node("host", host), "Ops", "ops") + "}",
      R"({"cmd":"updateAccount","id":)" + quoted(admin) + R"(,"input":)" +
          account_input(node("host", host), "Admin", "admin") + "}",
      R"({"cmd":"deleteAccount","id":)" + quoted(admin) + "}",
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
  EXPECT_TRUE(timeline().empty());
  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  EXPECT_EQ(activity().size(), before);
  EXPECT_EQ(listed("null"), std::vector<std::string>{"Admin"});
}

}  // namespace
}  // namespace qor::engine_test
