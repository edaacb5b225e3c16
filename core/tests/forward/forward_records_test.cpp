#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/forward/forward_records.hpp"
#include "qor/forward/forward_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {
namespace {

constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kHost = "6f1c1b7e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";

std::string local_json(std::string_view extra = "") {
  return std::string(R"({"id":")") + std::string(kNil) + R"(","hostId":")" + std::string(kHost) +
         R"(","kind":"local","bindAddress":"127.0.0.1","bindPort":8080,"targetHost":"db","targetPort":5432,)"
         R"("autoStart":false)" +
         std::string(extra) + "}";
}

TEST(PortForwardJson, ReadsOptionalKeysAsNullAndIgnoresUnknownOnes) {
  auto forward = json::from_text<PortForward>(local_json(R"(,"extra":{"deep":[1,2]})"));
  ASSERT_TRUE(forward) << forward.error().text();
  EXPECT_TRUE(forward->id.is_nil());
  EXPECT_EQ(forward->label, std::nullopt);
  EXPECT_EQ(forward->account_id, std::nullopt);
  EXPECT_EQ(forward->target_port, 5432);
  // Written back in field order with every key, and read again unchanged.
  const std::string written = json::to_json(*forward);
  EXPECT_EQ(written, std::string(R"({"id":")") + std::string(kNil) + R"(","hostId":")" + std::string(kHost) +
                         R"(","label":null,"kind":"local","bindAddress":"127.0.0.1","bindPort":8080,)"
                         R"("targetHost":"db","targetPort":5432,"autoStart":false,"accountId":null})");
  EXPECT_EQ(json::from_text<PortForward>(written), *forward);
}

TEST(PortForwardJson, RefusesWhatTheRecordDoesNotAllow) {
  const std::string array_form = std::string(R"([")") + std::string(kNil) + R"(",")" + std::string(kHost) +
                                 R"(",null,"dynamic","127.0.0.1",1080,null,null,true,null])";
  auto from_array = json::from_text<PortForward>(array_form);
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(from_array->kind, ForwardKind::Dynamic);

  const std::vector<std::string> bad = {
      R"({"id":")" + std::string(kNil) + R"(","hostId":")" + std::string(kHost) +
          R"(","kind":"local","bindAddress":"","bindPort":1})",  // no autoStart
      local_json(R"(,"label":"a","label":"b")"),
      array_form.substr(0, array_form.rfind(',')) + "]",  // nine values
      "42",
  };
  for (const std::string& text : bad) EXPECT_FALSE(json::from_text<PortForward>(text)) << text;
  for (std::string_view port : {"65536", "-1", "80.5"}) {
    std::string text = local_json();
    text.replace(text.find("8080"), 4, port);
    EXPECT_FALSE(json::from_text<PortForward>(text)) << text;
  }
  std::string capital = local_json();
  capital.replace(capital.find("\"local\""), 7, "\"Local\"");
  EXPECT_FALSE(json::from_text<PortForward>(capital));
  std::string zero_target = local_json();
  zero_target.replace(zero_target.find("5432"), 4, "0");
  EXPECT_TRUE(json::from_text<PortForward>(zero_target));
}

TEST(ActiveForwardJson, WritesTheStateAsATaggedObjectAndAnUnknownPortAsNull) {
  ActiveForward view;
  view.kind = ForwardKind::Remote;
  view.description = "d";
  view.state = ForwardState::reconnecting("connection error: x");
  const std::string text = json::to_json(view);
  EXPECT_NE(text.find(R"("state":{"state":"reconnecting","error":"connection error: x"},"boundPort":null)"),
            std::string::npos)
      << text;
  view.state = ForwardState::active();
  EXPECT_NE(json::to_json(view).find(R"("state":{"state":"active"})"), std::string::npos);
  EXPECT_NE(text.find(R"("bytesDown":0,"failedConnections":0,"lastError":null})"), std::string::npos) << text;
  view.failed_connections = 3;
  view.last_error = "the server could not connect: Connection refused";
  EXPECT_NE(json::to_json(view).find(
                R"("failedConnections":3,"lastError":"the server could not connect: Connection refused"})"),
            std::string::npos);
}

PortForward make(ForwardKind kind, std::string bind, std::uint16_t port, std::optional<std::string> target,
                 std::optional<std::uint16_t> target_port, std::optional<std::string> label = std::nullopt) {
  PortForward f;
  f.kind = kind;
  f.bind_address = std::move(bind);
  f.bind_port = port;
  f.target_host = std::move(target);
  f.target_port = target_port;
  f.label = std::move(label);
  return f;
}

TEST(ForwardTexts, DescriptionsAndDisplayNames) {
  struct Case {
    PortForward forward;
    std::optional<std::uint16_t> bound;
    std::string description;
    std::string name;
  };
  const std::vector<Case> cases = {
      {make(ForwardKind::Local, "127.0.0.1", 0, "db", 5432), 50123, "127.0.0.1:50123 \u2192 db:5432 via web01",
       "local 127.0.0.1:0 \u2192 db:5432"},
      // A remote forward is shown where it surely listens only for a loopback
      // request; otherwise by the port the server granted.
      {make(ForwardKind::Remote, "::", 9000, "localhost", 3000), std::nullopt,
       "web01 port 9000 (asked for ::; the server decides where it listens) \u2192 localhost:3000",
       "remote :::9000 \u2192 localhost:3000"},
      {make(ForwardKind::Remote, "0.0.0.0", 0, "localhost", 3000), 41000,
       "web01 port 41000 (asked for 0.0.0.0; the server decides where it listens) \u2192 localhost:3000",
       "remote 0.0.0.0:0 \u2192 localhost:3000"},
      {make(ForwardKind::Remote, "", 9000, "localhost", 3000), std::nullopt,
       "web01 port 9000 (asked for every address; the server decides where it listens) \u2192 localhost:3000",
       "remote :9000 \u2192 localhost:3000"},
      {make(ForwardKind::Remote, "127.0.0.1", 0, "localhost", 3000), 41000, "web01 127.0.0.1:41000 \u2192 localhost:3000",
       "remote 127.0.0.1:0 \u2192 localhost:3000"},
      {make(ForwardKind::Dynamic, "127.0.0.1", 1080, std::nullopt, std::nullopt), 1080, "SOCKS 127.0.0.1:1080 via web01",
       "SOCKS 127.0.0.1:1080"},
      {make(ForwardKind::Local, "::1", 8080, "::1", 22), 8080, "[::1]:8080 \u2192 ::1:22 via web01",
       "local ::1:8080 \u2192 ::1:22"},
      {make(ForwardKind::Local, "127.0.0.1", 1, std::nullopt, std::nullopt, "  Grafana "), std::nullopt,
       "127.0.0.1:1 \u2192 ?:0 via web01", "Grafana"},
      {make(ForwardKind::Dynamic, "127.0.0.1", 1080, std::nullopt, std::nullopt, "   "), std::nullopt,
       "SOCKS 127.0.0.1:1080 via web01", "SOCKS 127.0.0.1:1080"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forward_description(c.forward, "web01", c.bound), c.description);
    EXPECT_EQ(forward_display_name(c.forward), c.name);
  }
}

TEST(ValidateForward, NormalisesAndRefusesInOrder) {
  struct Case {
    PortForward forward;
    std::string error;  // empty: accepted
  };
  const std::string long_name(256, 'a');
  const std::vector<Case> cases = {
      {make(ForwardKind::Local, "  ", 0, " db ", 1), ""},
      {make(ForwardKind::Local, "127.0.0.1 x", 0, "db", 1), "the listen address is not valid"},
      {make(ForwardKind::Local, long_name, 0, "db", 1), "the listen address is not valid"},
      {make(ForwardKind::Remote, "", 0, "  ", 1), "enter the destination host"},
      {make(ForwardKind::Remote, "", 0, "a\u00a0b", 1), "the destination host is not valid"},
      {make(ForwardKind::Local, "", 0, long_name, 1), "the destination host is not valid"},
      {make(ForwardKind::Local, "", 0, "db", 0), "enter the destination port"},
      {make(ForwardKind::Local, "", 0, "db", std::nullopt), "enter the destination port"},
      {make(ForwardKind::Dynamic, "", 0, "ignored", 0), ""},
  };
  for (Case c : cases) {
    auto checked = validate_forward(c.forward);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(c.forward.bind_address, "127.0.0.1");
    } else {
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
  PortForward dynamic = make(ForwardKind::Dynamic, "", 0, "x", 9, std::string("  "));
  ASSERT_TRUE(validate_forward(dynamic));
  EXPECT_EQ(dynamic.target_host, std::nullopt);
  EXPECT_EQ(dynamic.target_port, std::nullopt);
  EXPECT_EQ(dynamic.label, std::nullopt);
  PortForward local = make(ForwardKind::Local, " ::1 ", 0, " db ", 5);
  ASSERT_TRUE(validate_forward(local));
  EXPECT_EQ(local.bind_address, "::1");
  EXPECT_EQ(local.target_host, "db");
}

}  // namespace
}  // namespace qor
