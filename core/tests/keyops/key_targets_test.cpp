// Logins resolved for key operations from a real store: the host's own
// login and named accounts, a blank username refused, and the texts that
// name a login; routes through different jump hosts stay apart.

#include <gtest/gtest.h>

#include "inventory/inventory_fixture.hpp"
#include "qor/keyops/key_targets.hpp"

namespace qor::keyops_test {
namespace {

using inventory_test::ok;
using inventory_test::outcome;

class KeyTargets : public inventory_test::InventoryTest {};

TEST_F(KeyTargets, OwnLoginsAccountsAndTheirTexts) {
  const CredentialRecord pw = password("pw", "secret");
  InheritableSettings settings;
  settings.username = "root";
  settings.credential_id = pw.id;
  const Host web = host("web", std::nullopt, settings);
  const Account ops = account(NodeRef::host(web.id), "Ops", "deploy");
  InheritableSettings blanks;
  blanks.username = "  ";
  const Host bare = host("bare", std::nullopt, blanks);

  const ResolvedKeyTarget own = ok(resolve_key_target(*store_, KeyTarget{web.id, std::nullopt}));
  EXPECT_EQ(own.host_name, "web");
  EXPECT_EQ(own.username, "root");
  EXPECT_EQ(own.credential_id, pw.id);
  EXPECT_EQ(own.account_id, std::nullopt);
  EXPECT_EQ(account_text(own), "root");
  EXPECT_EQ(host_user_text(own), "web as root");
  const KeyHostResult result = key_host_result(own, KeyHostState::Waiting);
  EXPECT_EQ(result.account_id, std::nullopt);
  EXPECT_EQ(result.account_label, std::nullopt);
  EXPECT_EQ(result.message, std::nullopt);

  const ResolvedKeyTarget named = ok(resolve_key_target(*store_, KeyTarget{web.id, ops.id}));
  EXPECT_EQ(named.account_id, ops.id);
  EXPECT_EQ(named.account_label, "Ops");
  EXPECT_EQ(named.credential_id, std::nullopt);
  EXPECT_EQ(account_text(named), "Ops (deploy)");
  EXPECT_EQ(host_user_text(named), "web as deploy");
  EXPECT_EQ(key_host_result(named, KeyHostState::Failed, "No").account_label, "Ops");

  EXPECT_EQ(outcome(resolve_key_target(*store_, KeyTarget{bare.id, std::nullopt})),
            "InvalidInput: bare has no username for this account");
  EXPECT_EQ(outcome(resolve_key_target(*store_, KeyTarget{Uuid::v4(), std::nullopt})).substr(0, 10), "NotFound: ");
}

TEST(KeyRoutes, JumpHostsAreTheRoute) {
  auto spec = [](std::string address, std::shared_ptr<const ConnectSpec> jump = nullptr) {
    ConnectSpec out;
    out.username = "root";
    out.address = std::move(address);
    out.port = 22;
    out.jump = std::move(jump);
    return out;
  };
  const auto jump_a = std::make_shared<const ConnectSpec>(spec("a.example"));
  const auto jump_b = std::make_shared<const ConnectSpec>(spec("b.example"));
  EXPECT_EQ(route_key(spec("10.0.0.5")), "root@10.0.0.5:22");
  EXPECT_EQ(route_key(spec("10.0.0.5", jump_a)), "root@10.0.0.5:22 via root@a.example:22");
  EXPECT_NE(route_key(spec("10.0.0.5", jump_a)), route_key(spec("10.0.0.5", jump_b)));
}

}  // namespace
}  // namespace qor::keyops_test
