// A terminal session through the JSON API of the qor-api tool, against a
// real sshd: the host dialog's connection test asks for the host key and an
// answer through respondPrompt approves it; then a session opens on the
// saved host, takes typed commands that the remote shell runs, is resized
// and closed, and its connected period lands in the activity history.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/keyed_sshd.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tools/keyed_host_suite.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class SessionE2e : public KeyedHostSuite {};

TEST_F(SessionE2e, ATestedHostGetsASessionThatRunsWhatIsTyped) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);
  // Activity entries are announced when their write lands, which may be
  // during any later request: only the reply is checked here.
  EXPECT_EQ(api->call(R"({"cmd":"listSessions"})").reply["value"], json::array());

  // The test raises the host-key question in the asking window and waits
  // for the answer; the tool takes the answer on a later line meanwhile.
  ApiProcess& tool = api->process();
  tool.send(R"({"id":"test","command":{"cmd":"testConnection","input":)" + host_input(names["key"]) +
            R"(,"origin":"main"}})");
  json prompt;
  while (prompt.is_null()) {
    auto line = tool.next_line();
    ASSERT_TRUE(line) << tool.error_text();
    const json event = json::parse(*line);
    ASSERT_TRUE(event.contains("event")) << *line;
    if (event["event"] == "prompt") prompt = event["data"];
  }
  EXPECT_EQ(prompt["origin"], "main");
  EXPECT_EQ(prompt["sessionId"], nullptr);
  EXPECT_EQ(prompt["kind"]["kind"], "hostKeyUnknown");
  tool.send(R"({"id":"answer","command":{"cmd":"respondPrompt","id":)" + prompt["id"].dump() +
            R"(,"response":{"kind":"hostKey","accept":true}}})");
  json test_reply;
  bool answered = false;
  std::vector<std::string> between;
  while (test_reply.is_null() || !answered) {
    auto line = tool.next_line();
    ASSERT_TRUE(line) << tool.error_text();
    const json parsed = json::parse(*line);
    if (parsed.contains("event")) {
      between.push_back(parsed["event"]);
    } else if (parsed["id"] == "answer") {
      EXPECT_EQ(parsed["reply"], json({{"kind", "unit"}}));
      answered = true;
    } else {
      ASSERT_EQ(parsed["id"], "test") << *line;
      test_reply = parsed["reply"];
    }
  }
  EXPECT_EQ(between, (std::vector<std::string>{"promptAnswered", "knownHostsChanged"}));
  ASSERT_EQ(test_reply["kind"], "testConnection") << test_reply.dump();
  EXPECT_EQ(test_reply["value"]["ok"], true) << test_reply.dump();
  EXPECT_EQ(test_reply["value"]["fingerprint"].get<std::string>().rfind("SHA256:", 0), 0u);
  EXPECT_EQ(test_reply["value"]["serverVersion"], nullptr);
  EXPECT_EQ(test_reply["value"]["error"], nullptr);

  const std::vector<Step> open = {
      {R"({"cmd":"listKnownHosts"})", reply("knownHosts"), {},
       [&](const json& value, Names&) {
         ASSERT_EQ(value.size(), 1u);
         EXPECT_EQ(value[0]["fingerprint"], test_reply["value"]["fingerprint"]);
       }},
      {R"({"cmd":"createHost","input":)" + host_input(names["key"]) + "}", reply("host"),
       {"treeChanged", "activityAdded"}, [](const json& value, Names& names) { names["host"] = value["id"]; }},
  };
  run_steps(*api, open, names);
  // From here on the session's task publishes as it goes: its events come
  // between any two replies.
  std::vector<json> events;
  const json opened =
      reply_of(*api, R"({"cmd":"openSession","target":{"kind":"host","hostId":")" + names["host"] +
                         R"("},"cols":80,"rows":24})",
               "session", events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), json({{"event", "sessionChanged"}, {"data", {{"session", opened}}}}));
  EXPECT_EQ(opened["title"], "box");
  EXPECT_EQ(opened["hostId"], names["host"]);
  EXPECT_EQ(opened["state"], json({{"state", "connecting"}}));
  EXPECT_EQ(opened["username"], sshd->user());
  const std::string id = opened["id"];
  names["session"] = id;

  ASSERT_TRUE(wait_for_state(*api, id, "connected", events)) << sshd->log();
  std::vector<std::string> states;
  for (const json& event : events) {
    if (event["event"] == "sessionChanged") states.push_back(event["data"]["session"]["state"]["state"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"connecting", "connecting", "connected"}));

  // Output reaches a terminal view through the desktop's byte channel, not
  // through requests: what the shell ran is seen in the files it wrote.
  const auto typed = sshd->home() / "typed.txt";
  const auto size = sshd->home() / "size.txt";
  const std::string session_field = R"("id":")" + id + R"(")";
  reply_of(*api, R"({"cmd":"sessionInput",)" + session_field + R"(,"data":"echo typed-$((6*7)) > ~/typed.txt\r"})",
           "unit", events);
  reply_of(*api, R"({"cmd":"resizeSession",)" + session_field + R"(,"cols":120,"rows":40})", "unit", events);
  reply_of(*api, R"({"cmd":"sessionInput",)" + session_field + R"(,"data":"stty size > ~/size.txt\r"})", "unit",
           events);
  EXPECT_TRUE(test::wait_until([&] { return test::read_file(typed).value_or("") == "typed-42\n"; },
                               std::chrono::seconds(60)))
      << test::read_file(typed).value_or("(no file)");
  EXPECT_TRUE(test::wait_until([&] { return test::read_file(size).value_or("") == "40 120\n"; },
                               std::chrono::seconds(60)))
      << test::read_file(size).value_or("(no file)");

  const json listed = reply_of(*api, R"({"cmd":"listSessions"})", "sessions", events);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cols"], 120);
  EXPECT_EQ(listed[0]["rows"], 40);
  EXPECT_EQ(listed[0]["state"], json({{"state", "connected"}}));
  reply_of(*api, R"({"cmd":"closeSession",)" + session_field + "}", "unit", events);

  // The session leaves with sessionRemoved; its connected period is in the
  // history once the entry is written. The entry's activityAdded travels
  // apart from the replies and can come after the listing that shows the
  // entry: it is awaited here so that no later step meets it.
  bool removed = false;
  bool recorded = false;
  bool announced = false;
  test::wait_until(
      [&] {
        // The removal may already have been printed before the close's reply.
        Exchange exchange = api->call(R"({"cmd":"listActivity","query":{}})");
        events.insert(events.end(), exchange.events.begin(), exchange.events.end());
        for (const json& event : events) {
          if (event["event"] == "sessionRemoved") {
            EXPECT_EQ(event["data"], json({{"id", id}}));
            removed = true;
          }
          if (event["event"] == "activityAdded" && event["data"]["entry"]["kind"] == "sessionClosed") announced = true;
        }
        recorded = false;
        for (const json& entry : exchange.reply["value"]["entries"]) {
          if (entry["kind"] == "sessionClosed") recorded = true;
        }
        return removed && recorded && announced;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(removed);
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(announced);
  const std::vector<Step> after = {
      {R"({"cmd":"listSessions"})", reply("sessions"), {},
       [](const json& value, Names&) { EXPECT_EQ(value, json::array()); }},
      {R"({"cmd":"closeSession","id":"@session@"})", error("notFound", "not found: session @session@")},
      {R"({"cmd":"listActivity","query":{}})", reply("activity"), {},
       [&](const json& value, Names&) {
         std::vector<std::string> summaries;
         for (const json& entry : value["entries"]) summaries.push_back(entry["summary"]);
         bool opened = false;
         bool closed = false;
         for (const std::string& summary : summaries) {
           opened = opened || summary == "Connected to box as " + sshd->user();
           closed = closed || summary.rfind("Disconnected from box as " + sshd->user() + " after ", 0) == 0;
         }
         EXPECT_TRUE(opened) << value.dump();
         EXPECT_TRUE(closed) << value.dump();
       }},
  };
  run_steps(*api, after, names);
  api->finish();
  EXPECT_EQ(api->process().wait_exit(), std::optional<int>(0)) << api->process().error_text();
}

// A session still open when the input ends, failed and waiting for the
// user, neither keeps the tool from ending nor outlives it.
TEST_F(SessionE2e, ASessionLeftOpenEndsWithTheTool) {
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  run_steps(*api,
            {{R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}}},
            names);
  std::vector<json> events;
  const json dead = reply_of(
      *api, R"({"cmd":"openSession","target":{"kind":"quick","username":"x","address":"127.0.0.1","port":1},"cols":80,"rows":24})",
      "session", events);
  ASSERT_TRUE(wait_for_state(*api, dead["id"], "failed", events));

  api->process().close_input();
  while (api->process().next_line()) {
  }
  EXPECT_EQ(api->process().wait_exit(), std::optional<int>(0)) << api->process().error_text();
}

// The same with a connected session, whose task also waits on its channel:
// the tool must end the engine's sessions and connections before it stops
// its runtime, or the task and the engine would outlive it.
TEST_F(SessionE2e, AConnectedSessionLeftOpenEndsWithTheTool) {
  Names names;
  auto api = start_with_key(names);
  ASSERT_TRUE(api);

  std::vector<json> events;
  const json quick = reply_of(*api,
                              json({{"cmd", "openSession"},
                                    {"target",
                                     {{"kind", "quick"},
                                      {"username", sshd->user()},
                                      {"address", "127.0.0.1"},
                                      {"port", sshd->port()},
                                      {"credentialId", names["key"]}}},
                                    {"cols", 80},
                                    {"rows", 24}})
                                  .dump(),
                              "session", events);
  const std::string id = quick["id"];
  // The session's own login asks about the unknown host key, naming the
  // session.
  json prompt;
  test::wait_until(
      [&] {
        for (const json& event : events) {
          if (event["event"] == "prompt") prompt = event["data"];
        }
        if (!prompt.is_null()) return true;
        reply_of(*api, R"({"cmd":"listSessions"})", "sessions", events);
        return false;
      },
      std::chrono::seconds(10));
  ASSERT_FALSE(prompt.is_null());
  EXPECT_EQ(prompt["sessionId"], id);
  EXPECT_EQ(prompt["origin"], nullptr);
  reply_of(*api,
           R"({"cmd":"respondPrompt","id":)" + prompt["id"].dump() + R"(,"response":{"kind":"hostKey","accept":true}})",
           "unit", events);
  ASSERT_TRUE(wait_for_state(*api, id, "connected", events)) << sshd->log();

  api->process().close_input();
  while (api->process().next_line()) {
  }
  EXPECT_EQ(api->process().wait_exit(), std::optional<int>(0)) << api->process().error_text();
}

}  // namespace
}  // namespace qor::api_e2e
