// What sessions and connection tests connect to: quick targets, the host
// dialog's unsaved host (group chain and jump hosts through a real store),
// and the texts the activity log gives a session.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/inventory_fixture.hpp"
#include "qor/session/session_targets.hpp"
#include "qor/store/store.hpp"

namespace qor::engine_test {
namespace {

TEST(QuickTarget, TakesTheTypedValuesUnchanged) {
  const Uuid credential = Uuid::v4();
  struct Case {
    std::string username;
    std::string address;
    std::uint16_t port;
    std::optional<Uuid> credential;
    std::string pool_key;
    std::string label;
    bool admin;
  };
  const std::vector<Case> cases = {
      {"alice", "db.example.org", 22, std::nullopt, "quick:alice@db.example.org:22", "alice@db.example.org", false},
      {"root", "10.0.0.7", 2222, credential, "quick:root@10.0.0.7:2222", "root@10.0.0.7", true},
      // Nothing is trimmed for the connection, but an administrator is
      // recognised by the trimmed name, and only in lower case.
      {" root ", "h", 22, std::nullopt, "quick: root @h:22", " root @h", true},
      {"Root", "h", 22, std::nullopt, "quick:Root@h:22", "Root@h", false},
      {"", "h", 0, std::nullopt, "quick:@h:0", "@h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool_key);
    const ConnectSpec spec = quick_target_spec(c.username, c.address, c.port, c.credential);
    EXPECT_EQ(spec.pool_key, c.pool_key);
    EXPECT_EQ(spec.label, c.label);
    EXPECT_EQ(spec.address, c.address);
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.username, c.username);
    EXPECT_EQ(spec.credential_id, c.credential);
    EXPECT_FALSE(spec.start_directory);
    EXPECT_EQ(spec.jump, nullptr);
    EXPECT_FALSE(spec.key_only);
    EXPECT_EQ(quick_target_is_admin(c.username), c.admin);
  }
}

TEST(SessionActivityTexts, LabelAndAccountFollowTheSessionsLogin) {
  struct Case {
    std::string title;
    std::string username;
    std::optional<std::string> account_label;
    bool saved_host;
    std::string label;
    std::string account;
  };
  const std::vector<Case> cases = {
      {"web-1", "deploy", std::string("Deploy"), true, "web-1 as deploy (Deploy)", "Deploy (deploy)"},
      {"web-1", "deploy", std::nullopt, true, "web-1 as deploy", "deploy"},
      {"web-1", "", std::nullopt, true, "web-1", ""},
      {"root@10.0.0.7", "root", std::nullopt, false, "root@10.0.0.7", "root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(session_activity_label(c.title, c.username, c.account_label, c.saved_host), c.label);
    EXPECT_EQ(session_activity_account(c.username, c.account_label), c.account);
  }
}

TEST(SessionActivityTexts, DurationsAreWholeSecondsMinutesOrHours) {
  using namespace std::chrono;
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {nanoseconds(0), "0s"},
      {milliseconds(1999), "1s"},
      {seconds(59), "59s"},
      {seconds(60), "1m 0s"},
      {seconds(754), "12m 34s"},
      {seconds(3599), "59m 59s"},
      {seconds(3600), "1h 0m"},
      {seconds(3661), "1h 1m"},
      {hours(49) + minutes(5) + seconds(59), "49h 5m"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(connected_duration_text(duration), text) << text;
}

class TestConnectionSpec : public InventoryApiTest {
 protected:
  HostInput form(std::optional<std::string> group = std::nullopt) {
    HostInput input;
    input.name = " Edited host ";
    input.address = "  192.0.2.44 \t";
    input.port = 2200;
    if (group) input.group_id = uuid(*group);
    return input;
  }
  std::string add_jumping_host(std::string_view name, const std::optional<std::string>& jump) {
    const std::string overrides = jump ? R"({"jumpHostId":)" + quoted(*jump) + "}" : "{}";
    return add_host(name, std::nullopt, overrides);
  }
};

TEST_F(TestConnectionSpec, TheFormIsTakenAsTypedWithAKeyOfItsOwn) {
  const HostInput input = form();
  auto first = test_connection_spec(*store(), input);
  auto second = test_connection_spec(*store(), input);
  ASSERT_TRUE(first) << first.error().debug();
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(first->label, " Edited host ");
  EXPECT_EQ(first->address, "192.0.2.44");
  EXPECT_EQ(first->port, 2200);
  // No username anywhere in the chain is not a failure.
  EXPECT_EQ(first->username, "");
  EXPECT_FALSE(first->credential_id);
  EXPECT_FALSE(first->start_directory);
  EXPECT_EQ(first->jump, nullptr);
  EXPECT_FALSE(first->key_only);
  ASSERT_EQ(first->pool_key.rfind("test:", 0), 0u) << first->pool_key;
  EXPECT_TRUE(Uuid::parse(first->pool_key.substr(5))) << first->pool_key;
  EXPECT_NE(first->pool_key, second->pool_key);
}

TEST_F(TestConnectionSpec, UnsetValuesComeFromTheNearestGroup) {
  const std::string outer_credential = add_password_credential("outer", "pw-outer");
  const std::string inner_credential = add_password_credential("inner", "pw-inner");
  const std::string jump = add_host("bastion");
  const std::string outer = add_group(
      "outer", std::nullopt,
      R"({"username":"outer-user","credentialId":)" + quoted(outer_credential) + R"(,"jumpHostId":)" + quoted(jump) + "}");
  const std::string inner =
      add_group("inner", outer, R"({"username":"inner-user","credentialId":)" + quoted(inner_credential) + "}");

  auto inherited = test_connection_spec(*store(), form(inner));
  ASSERT_TRUE(inherited) << inherited.error().debug();
  EXPECT_EQ(inherited->username, "inner-user");
  EXPECT_EQ(inherited->credential_id, uuid(inner_credential));
  ASSERT_NE(inherited->jump, nullptr);
  EXPECT_EQ(inherited->jump->pool_key, "host:" + jump);
  EXPECT_EQ(inherited->jump->label, "bastion");

  // The form's own values win over every group.
  HostInput own = form(inner);
  own.overrides.username = "mine";
  own.overrides.credential_id = uuid(outer_credential);
  auto overridden = test_connection_spec(*store(), own);
  ASSERT_TRUE(overridden) << overridden.error().debug();
  EXPECT_EQ(overridden->username, "mine");
  EXPECT_EQ(overridden->credential_id, uuid(outer_credential));
}

TEST_F(TestConnectionSpec, BrokenReferencesFailBeforeAnySpecExists) {
  HostInput missing_group = form(Uuid::v4().to_string());
  auto no_group = test_connection_spec(*store(), missing_group);
  ASSERT_FALSE(no_group);
  EXPECT_EQ(no_group.error().kind(), CoreError::Kind::NotFound);

  HostInput missing_jump = form();
  missing_jump.overrides.jump_host_id = Uuid::v4();
  auto no_jump = test_connection_spec(*store(), missing_jump);
  ASSERT_FALSE(no_jump);
  EXPECT_EQ(no_jump.error().kind(), CoreError::Kind::NotFound);
}

TEST_F(TestConnectionSpec, TheFormCountsAsTheFirstLinkOfAJumpChain) {
  // hosts[0] jumps through hosts[1], ..., the last one connects directly.
  std::vector<std::string> hosts(17);
  for (std::size_t i = hosts.size(); i-- > 0;) {
    hosts[i] = add_jumping_host("hop " + std::to_string(i), i + 1 < hosts.size() ? std::optional(hosts[i + 1])
                                                                                   : std::nullopt);
  }
  // Sixteen jump hosts behind the form resolve; seventeen do not.
  HostInput sixteen = form();
  sixteen.overrides.jump_host_id = uuid(hosts[1]);
  auto ok_chain = test_connection_spec(*store(), sixteen);
  ASSERT_TRUE(ok_chain) << ok_chain.error().debug();
  EXPECT_EQ(ok_chain->jump_depth(), 16u);
  std::set<std::string> keys;
  for (auto hop = ok_chain->jump; hop; hop = hop->jump) keys.insert(hop->pool_key);
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(ok_chain->jump->pool_key, "host:" + hosts[1]);

  HostInput seventeen = form();
  seventeen.overrides.jump_host_id = uuid(hosts[0]);
  auto too_deep = test_connection_spec(*store(), seventeen);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "the jump host chain is too deep");
}

}  // namespace
}  // namespace qor::engine_test
