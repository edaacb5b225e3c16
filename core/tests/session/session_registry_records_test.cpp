// The JSON forms of the session records: targets as requests and saved
// workspaces carry them, states and infos as replies and events show them,
// and the reports of sending text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/events/events.hpp"
#include "qor/json/value.hpp"
#include "qor/session/session_info.hpp"
#include "qor/session/session_replies.hpp"
#include "session/record_text.hpp"

namespace qor {
namespace {

struct RecordCase {
  std::string input;
  std::string expected;
};

using session_test::read_request;

template <class T>
std::string read_document(std::string_view text) {
  auto value = json::parse_request(text);
  if (!value) return "parse " + value.error().text();
  auto record = json::from_document<T>(*value);
  if (!record) return "err " + record.error().text();
  return "ok " + json::to_json(*record);
}

constexpr std::string_view kHost = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr std::string_view kAccount = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

std::string with_ids(std::string text) {
  for (auto [mark, id] : {std::pair{std::string_view("@H"), kHost}, std::pair{std::string_view("@A"), kAccount}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 2, id);
  }
  return text;
}

TEST(SessionTargetRead, RequestForms) {
  const std::vector<RecordCase> cases{
      // A quick target without credential is written back with it as null.
      {R"({"kind":"quick","username":"u","address":"h","port":22})",
       R"(ok {"kind":"quick","username":"u","address":"h","port":22,"credentialId":null})"},
      {R"({"kind":"quick","username":"root","address":"10.0.0.1","port":2222,"credentialId":"@A"})",
       R"(ok {"kind":"quick","username":"root","address":"10.0.0.1","port":2222,"credentialId":"@A"})"},
      // The tag may come last; a missing or null account reads as none.
      {R"({"hostId":"@H","kind":"host"})", R"(ok {"kind":"host","hostId":"@H","accountId":null})"},
      {R"({"kind":"host","hostId":"@H","accountId":null})", R"(ok {"kind":"host","hostId":"@H","accountId":null})"},
      {R"({"kind":"host","hostId":"@H","accountId":"@A"})", R"(ok {"kind":"host","hostId":"@H","accountId":"@A"})"},
      // Unknown keys are skipped.
      {R"({"kind":"host","hostId":"@H","title":"web"})", R"(ok {"kind":"host","hostId":"@H","accountId":null})"},
      // UUIDs are read from any standard text form and written lower-case.
      {R"({"kind":"host","hostId":"{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}"})",
       R"(ok {"kind":"host","hostId":"@H","accountId":null})"},
      // The array form: the tag, then every field in order.
      {R"(["quick","u","h",22,null])",
       R"(ok {"kind":"quick","username":"u","address":"h","port":22,"credentialId":null})"},
      {R"(["host","@H","@A"])", R"(ok {"kind":"host","hostId":"@H","accountId":"@A"})"},
      {R"(["host","@H"])", "err invalid length 1, expected struct variant SessionTarget::Host with 2 elements"},
      {R"({"kind":"host"})", "err missing field `hostId`"},
      {R"({"hostId":"@H"})", "err missing field `kind`"},
      {R"({"kind":"ssh","hostId":"@H"})", "err unknown variant `ssh`, expected `host` or `quick`"},
      {R"({"kind":"quick","username":"u","address":"h","port":70000})",
       "err invalid value: integer `70000`, expected u16"},
      {R"({"kind":"quick","username":"u","address":"h","port":-1})", "err invalid value: integer `-1`, expected u16"},
      {R"({"kind":"quick","username":"u","port":22})", "err missing field `address`"},
      {R"({"kind":"quick","username":"u","address":"h","port":"22"})",
       R"(err invalid type: string "22", expected u16)"},
      {R"({"kind":"host","hostId":"web"})", "err UUID parsing failed: invalid character: found `w` at 1"},
      {R"({"kind":"host","hostId":"@H","hostId":"@H"})", "err duplicate field `hostId`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_request<SessionTarget>(with_ids(c.input)), with_ids(c.expected)) << c.input;
  }
}

// Saved workspaces hold targets as parsed documents; the same rules apply.
TEST(SessionTargetRead, DocumentRoute) {
  EXPECT_EQ(read_document<SessionTarget>(with_ids(R"({"port":22,"address":"h","kind":"quick","username":"u"})")),
            R"(ok {"kind":"quick","username":"u","address":"h","port":22,"credentialId":null})");
  EXPECT_EQ(read_document<SessionTarget>(R"({"kind":"quick","username":"u","address":"h","port":65536})"),
            "err invalid value: integer `65536`, expected u16");
}

TEST(SessionStateWrite, EveryVariant) {
  const std::vector<std::pair<SessionState, std::string>> cases{
      {SessionState::connecting(), R"({"state":"connecting"})"},
      {SessionState::authenticating(), R"({"state":"authenticating"})"},
      {SessionState::connected(), R"({"state":"connected"})"},
      {SessionState::reconnecting(1, 1000, "the server stopped responding or closed the connection"),
       R"({"state":"reconnecting","attempt":1,"retryInMs":1000,"reason":"the server stopped responding or closed the connection"})"},
      {SessionState::reconnecting(4294967295u, 18446744073709551615ull, ""),
       R"({"state":"reconnecting","attempt":4294967295,"retryInMs":18446744073709551615,"reason":""})"},
      {SessionState::closed("Session ended (exit status 0)", 0),
       R"j({"state":"closed","reason":"Session ended (exit status 0)","exitStatus":0})j"},
      // No exit status from the server: the key is still written.
      {SessionState::closed("Session ended", std::nullopt), R"({"state":"closed","reason":"Session ended","exitStatus":null})"},
      {SessionState::failed("connection error: refused"), R"({"state":"failed","error":"connection error: refused"})"},
  };
  for (const auto& [state, expected] : cases) {
    EXPECT_EQ(json::to_json(state), expected);
    EXPECT_EQ(read_request<SessionState>(expected), "ok " + expected);
  }
  EXPECT_EQ(SessionState::reconnecting(2, 2000, "x").name(), "reconnecting");
  EXPECT_TRUE(SessionState::failed("x").is_down());
  EXPECT_TRUE(SessionState::closed("x", 1).is_down());
  EXPECT_FALSE(SessionState::reconnecting(1, 1, "x").is_down());
}

SessionInfo fresh_info() {
  SessionInfo info;
  info.id = *Uuid::parse("c56a4180-65aa-42ec-a945-5fd21dec0538");
  info.target = SessionTarget::host(*Uuid::parse(kHost), *Uuid::parse(kAccount));
  info.host_id = *Uuid::parse(kHost);
  info.title = "web-1";
  info.state = SessionState::connecting();
  info.cols = 120;
  info.rows = 40;
  info.account_id = *Uuid::parse(kAccount);
  info.account_label = "deploy key";
  info.username = "deploy";
  return info;
}

TEST(SessionInfoWrite, KeysInOrderWithNulls) {
  // A session that never reported a directory: cwd and its source are null
  // and the directory counts as followable.
  EXPECT_EQ(json::to_json(fresh_info()),
            with_ids(R"({"id":"c56a4180-65aa-42ec-a945-5fd21dec0538","target":{"kind":"host","hostId":"@H","accountId":"@A"},)"
                     R"("hostId":"@H","title":"web-1","state":{"state":"connecting"},"cols":120,"rows":40,"profileId":null,)"
                     R"("cwd":null,"cwdSource":null,"cwdFollowable":true,"accountId":"@A","accountLabel":"deploy key",)"
                     R"("username":"deploy","admin":false,"logging":false,"logPath":null})"));

  SessionInfo quick;
  quick.id = *Uuid::parse("c56a4180-65aa-42ec-a945-5fd21dec0538");
  quick.target = SessionTarget::quick("root", "db.example", 2200);
  quick.title = "root@db.example";
  quick.state = SessionState::closed("Session ended (signal TERM)", std::nullopt);
  quick.cols = 1;
  quick.rows = 1;
  quick.profile_id = *Uuid::parse(kAccount);
  quick.cwd = "/srv/it's";
  quick.cwd_source = "osc7";
  quick.cwd_followable = false;
  quick.username = "root";
  quick.admin = true;
  quick.logging = true;
  quick.log_path = "/logs/a.log";
  EXPECT_EQ(json::to_json(quick),
            with_ids(R"({"id":"c56a4180-65aa-42ec-a945-5fd21dec0538",)"
                     R"("target":{"kind":"quick","username":"root","address":"db.example","port":2200,"credentialId":null},)"
                     R"("hostId":null,"title":"root@db.example",)"
                     R"j("state":{"state":"closed","reason":"Session ended (signal TERM)","exitStatus":null},)j"
                     R"("cols":1,"rows":1,"profileId":"@A","cwd":"/srv/it's","cwdSource":"osc7","cwdFollowable":false,)"
                     R"("accountId":null,"accountLabel":null,"username":"root","admin":true,"logging":true,)"
                     R"("logPath":"/logs/a.log"})"));
}

TEST(SessionInfoWrite, SessionChangedEvent) {
  const auto info = fresh_info();
  const Event event(EventKind::SessionChanged, SessionChanged{info});
  EXPECT_EQ(event_json(event), R"({"event":"sessionChanged","data":{"session":)" + json::to_json(info) + "}}");
  ASSERT_NE(event.data<SessionChanged>(), nullptr);
  EXPECT_EQ(event.data<SessionChanged>()->session, info);
}

TEST(SessionReplyWrite, SendReportAndShellInfo) {
  const Uuid a = *Uuid::parse(kHost);
  const Uuid b = *Uuid::parse(kAccount);
  EXPECT_EQ(json::to_json(SendReport{}), R"({"sent":[],"skipped":[]})");
  EXPECT_EQ(json::to_json(SendReport{{a}, {SkippedSend{b, "not found: session " + b.to_string()}}}),
            with_ids(R"({"sent":["@H"],"skipped":[{"sessionId":"@A","reason":"not found: session @A"}]})"));
  EXPECT_EQ(json::to_json(ShellIntegrationInfo{a, true, "cmd"}),
            with_ids(R"({"sessionId":"@H","windows":true,"defaultShell":"cmd"})"));
}

}  // namespace
}  // namespace qor
