#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "inventory_fixture.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/session/session_log_rows.hpp"

namespace qor::inventory_test {
namespace {

class SessionLoggingTest : public InventoryTest {
 protected:
  SessionLoggingStatus status(const NodeRef& node) { return ok(session_logging_for(*store_, node)); }
};

TEST_F(SessionLoggingTest, SwitchToNoneRemovesTheRowAndInheritsAgain) {
  const Group g = group("web");
  const Host h = host("w1", g.id);
  ok(set_session_logging(*store_, NodeRef::group(g.id), true));
  ok(set_session_logging(*store_, NodeRef::host(h.id), false));
  EXPECT_EQ(rows("SELECT node, enabled FROM session_logging ORDER BY node"),
            (std::vector<std::string>{"group:" + g.id.to_string() + "|1", "host:" + h.id.to_string() + "|0"}));
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), false, false, true, g.id}));

  ok(set_session_logging(*store_, NodeRef::host(h.id), std::nullopt));
  EXPECT_EQ(rows("SELECT node FROM session_logging"), (std::vector<std::string>{"group:" + g.id.to_string()}));
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), std::nullopt, true, true, g.id}));
}

TEST_F(SessionLoggingTest, InheritanceTakesTheNearestGroupWithASwitch) {
  const Group a = group("a");
  const Group b = group("b", a.id);
  const Host h = host("h", b.id);
  const Host top = host("top");

  // Nothing switched anywhere.
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), std::nullopt, false, false, {}}));
  EXPECT_EQ(status(NodeRef::host(top.id)),
            (SessionLoggingStatus{NodeRef::host(top.id), std::nullopt, false, false, {}}));

  ok(set_session_logging(*store_, NodeRef::group(a.id), true));
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), std::nullopt, true, true, a.id}));
  // A group's own switch does not count as inherited for itself.
  EXPECT_EQ(status(NodeRef::group(a.id)),
            (SessionLoggingStatus{NodeRef::group(a.id), true, true, false, std::nullopt}));
  EXPECT_EQ(status(NodeRef::group(b.id)), (SessionLoggingStatus{NodeRef::group(b.id), std::nullopt, true, true, a.id}));

  ok(set_session_logging(*store_, NodeRef::group(b.id), false));
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), std::nullopt, false, false, b.id}));
  ok(set_session_logging(*store_, NodeRef::host(h.id), true));
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), true, true, false, b.id}));
}

TEST_F(SessionLoggingTest, GroupsThatAreEachOthersParentEndTheWalk) {
  const Group a = group("a");
  const Group b = group("b", a.id);
  const Host h = host("h", b.id);
  exec("UPDATE groups SET parent_id='" + b.id.to_string() + "' WHERE id='" + a.id.to_string() + "'");
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), std::nullopt, false, false, {}}));
}

TEST_F(SessionLoggingTest, AMissingGroupAboveEndsInheritanceButAMissingNodeFails) {
  const Group a = group("a");
  const Host h = host("h", a.id);
  const Uuid gone = Uuid::v4();
  // A switch further up exists but the chain is broken below it.
  ok(set_session_logging(*store_, NodeRef::group(gone), true));
  exec("UPDATE groups SET parent_id='" + Uuid::v4().to_string() + "' WHERE id='" + a.id.to_string() + "'");
  EXPECT_EQ(status(NodeRef::host(h.id)), (SessionLoggingStatus{NodeRef::host(h.id), std::nullopt, false, false, {}}));

  auto missing_host = session_logging_for(*store_, NodeRef::host(Uuid::v4()));
  ASSERT_FALSE(missing_host);
  EXPECT_EQ(missing_host.error().kind(), CoreError::Kind::NotFound);
  auto missing_group = session_logging_for(*store_, NodeRef::group(gone));
  ASSERT_FALSE(missing_group);
  EXPECT_EQ(missing_group.error().kind(), CoreError::Kind::NotFound);
  // Switches are stored without checking the node.
  EXPECT_EQ(ok(session_logging_map(*store_)).at(NodeRef::group(gone)), true);
}

TEST_F(SessionLoggingTest, UnreadableKeysAreLeftOutOfTheMapAndPruned) {
  const Group g = group("g");
  const Host h = host("h", g.id);
  const Uuid gone_host = Uuid::v4();
  const Uuid gone_group = Uuid::v4();
  ok(set_session_logging(*store_, NodeRef::host(h.id), true));
  ok(set_session_logging(*store_, NodeRef::group(g.id), false));
  ok(set_session_logging(*store_, NodeRef::host(gone_host), true));
  ok(set_session_logging(*store_, NodeRef::group(gone_group), true));
  exec(
      "INSERT INTO session_logging (node, enabled) VALUES ('host:not-a-uuid', "
      "1), ('"
      "node:" +
      h.id.to_string() + "', 1), ('nocolon', 0)");

  const auto map = ok(session_logging_map(*store_));
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at(NodeRef::host(h.id)), true);
  EXPECT_EQ(map.at(NodeRef::group(g.id)), false);

  EXPECT_EQ(ok(prune_session_logging(*store_, {h.id}, {g.id})), 5u);
  EXPECT_EQ(rows("SELECT node FROM session_logging ORDER BY node"),
            (std::vector<std::string>{"group:" + g.id.to_string(), "host:" + h.id.to_string()}));

  // Empty sets remove every switch of that kind.
  EXPECT_EQ(ok(prune_session_logging(*store_, {}, {g.id})), 1u);
  EXPECT_EQ(ok(prune_session_logging(*store_, {}, {})), 1u);
  EXPECT_TRUE(rows("SELECT node FROM session_logging").empty());
}

TEST_F(SessionLoggingTest, StatusJsonKeepsKeyOrderWithNulls) {
  const Uuid host_id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  const Uuid group_id = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(json::to_json(SessionLoggingStatus{NodeRef::host(host_id), std::nullopt, false, false, {}}),
            R"({"node":{"kind":"host","id":"11111111-2222-4333-8444-555555555555"},"own":null,)"
            R"("effective":false,"inherited":false,"inheritedFrom":null})");
  EXPECT_EQ(json::to_json(SessionLoggingStatus{NodeRef::host(host_id), false, false, true, group_id}),
            R"({"node":{"kind":"host","id":"11111111-2222-4333-8444-555555555555"},"own":false,)"
            R"("effective":false,"inherited":true,"inheritedFrom":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})");
}

}  // namespace
}  // namespace qor::inventory_test
