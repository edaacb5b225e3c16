// The terminal-session methods, the connection test, the prompt answers and
// the highlight-set methods through the whole request path, against a real
// store, the engine's own prompt registry and a real sshd.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/inventory/known_host_rows.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/prompts/prompt_registry.hpp"
#include "qor/session/highlight.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/ssh/pool.hpp"
#include "support/keys.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/sshd_api_fixture.hpp"
#include "support/sshd_host.hpp"

namespace qor::engine_test {
namespace {

class SessionMethods : public InventoryApiTest {
 protected:
  // The reply text of a request that must succeed.
  std::string reply(std::string_view command) {
    ApiOutcome outcome = call(command);
    EXPECT_EQ(outcome.form, ApiOutcome::Form::Reply) << command << "\n-> " << outcome.json;
    return outcome.json;
  }
  // The stored row's text; empty when there is none.
  std::string stored_row() {
    auto text = store()->get_setting_text(settings_key::kHighlightSets);
    EXPECT_TRUE(text) << text.error().debug();
    return text && *text ? **text : std::string();
  }
  void plant_row(std::string_view text) {
    ASSERT_TRUE(store()->put_setting_text(settings_key::kHighlightSets, text));
  }
  static std::string save(const HighlightSet& set) {
    return R"({"cmd":"saveHighlightSet","set":)" + json::to_json(set) + "}";
  }
  static std::string save(std::string_view set_json) {
    return R"({"cmd":"saveHighlightSet","set":)" + std::string(set_json) + "}";
  }
  static std::string remove(std::string_view id) {
    return R"({"cmd":"deleteHighlightSet","id":)" + quoted(id) + "}";
  }
  // The saved set as the reply gives it back.
  HighlightSet saved(std::string_view command) {
    json::Value value = ok(command, "highlightSet");
    auto set = json::from_request<HighlightSet>(value);
    EXPECT_TRUE(set) << set.error().text();
    return set ? *set : HighlightSet{};
  }
  std::vector<HighlightSet> listed() {
    json::Value value = ok(R"({"cmd":"listHighlightSets"})", "highlightSets");
    auto sets = json::from_request<std::vector<HighlightSet>>(value);
    EXPECT_TRUE(sets) << sets.error().text();
    return sets ? *sets : std::vector<HighlightSet>{};
  }
  static std::vector<std::string> ids_of(const std::vector<HighlightSet>& sets) {
    std::vector<std::string> ids;
    for (const HighlightSet& set : sets) ids.push_back(set.id);
    return ids;
  }
  static HighlightSet user_set(std::string id, std::string name) {
    HighlightSet set;
    set.id = std::move(id);
    set.name = std::move(name);
    HighlightRule rule;
    rule.id = Uuid::v4();
    rule.pattern = "x";
    set.rules.push_back(rule);
    return set;
  }

  const Events kChanged{"highlightSetsChanged"};
  // The registry's text behind the prefix every not-found error carries.
  const std::string kStale = error_reply("notFound", "not found: that prompt has already been answered or expired");
  const std::vector<std::string> kBuiltinIds{"builtin:errors", "builtin:success", "builtin:network",
                                             "builtin:urls",   "builtin:paths",   "builtin:timestamps"};
};

TEST_F(SessionMethods, WithoutAStoredRowOnlyTheBuiltinSetsAreListed) {
  EXPECT_EQ(reply(R"({"cmd":"listHighlightSets"})"),
            R"({"kind":"highlightSets","value":)" + json::to_json(builtin_highlight_sets()) + "}");
  EXPECT_EQ(stored_row(), "");
  EXPECT_TRUE(timeline().empty());
}

TEST_F(SessionMethods, SavedSetsAreStoredWholeAndReplacedInPlace) {
  // Sent with builtin true, a padded name and a nil rule id.
  HighlightSet first = saved(save(
      R"({"id":"","name":"  Deploy words ","builtin":true,"rules":[)"
      R"({"id":"00000000-0000-0000-0000-000000000000","pattern":" ok ","ignoreCase":true,"style":{},)"
      R"("enabled":false}]})"));
  ASSERT_TRUE(first.id.starts_with("user:")) << first.id;
  EXPECT_EQ(first.id.substr(5), Uuid::parse(first.id.substr(5)).value().to_string());
  EXPECT_EQ(first.name, "Deploy words");
  EXPECT_FALSE(first.builtin);
  ASSERT_EQ(first.rules.size(), 1U);
  EXPECT_EQ(first.rules[0].id.version(), 4);
  EXPECT_EQ(first.rules[0].pattern, " ok ");
  EXPECT_EQ(timeline(), kChanged);

  const HighlightSet second = saved(save(user_set("user:", "Second")));
  EXPECT_EQ(second.id, "user:");
  EXPECT_EQ(timeline(), kChanged);

  first.name = "Renamed";
  EXPECT_EQ(saved(save(first)), first);
  EXPECT_EQ(timeline(), kChanged);

  // The row is the compact array of the stored sets, in first-saved order.
  EXPECT_EQ(stored_row(), json::to_json(std::vector<HighlightSet>{first, second}));
  std::vector<HighlightSet> expected = builtin_highlight_sets();
  expected.push_back(first);
  expected.push_back(second);
  EXPECT_EQ(listed(), expected);
}

TEST_F(SessionMethods, RefusedSavesWriteAndPublishNothing) {
  const HighlightSet kept = saved(save(user_set("", "Kept")));
  timeline();
  const std::string row = stored_row();

  HighlightSet too_many_rules = user_set("", "Big");
  too_many_rules.rules.assign(201, too_many_rules.rules[0]);
  HighlightSet long_pattern = user_set("", "Long");
  long_pattern.rules[0].pattern = std::string(1001, 'a');
  struct Refusal {
    std::string command;
    std::string error;
  };
  const std::vector<Refusal> refusals{
      {save(user_set("builtin:errors", "Mine")),
       error_reply("invalidInput", "built-in sets cannot be changed; save a copy instead")},
      {save(user_set("Builtin:errors", "Mine")), error_reply("invalidInput", "invalid set id")},
      {save(user_set("", " \t ")), error_reply("invalidInput", "enter a name (up to 100 characters)")},
      {save(too_many_rules), error_reply("invalidInput", "too many rules (200 at most)")},
      {save(long_pattern), error_reply("invalidInput", "every rule needs a pattern (up to 1000 characters)")},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(failure(r.command), r.error);

  // A set the reader refuses never reaches the dispatcher.
  struct Undecodable {
    std::string command;
    std::string text;
  };
  const std::vector<Undecodable> undecodable{
      {save(R"({"id":"","name":"A","rules":[]})"), "missing field `builtin`"},
      {save(R"(["","A"])"), "invalid length 2, expected struct HighlightSet with 4 elements"},
      {R"({"cmd":"saveHighlightSet"})", "missing field `set`"},
      {R"({"cmd":"deleteHighlightSet","id":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const Undecodable& u : undecodable) {
    ApiOutcome outcome = call(u.command);
    EXPECT_EQ(outcome.form, ApiOutcome::Form::DecodeFailure) << u.command;
    EXPECT_NE(outcome.json.find(u.text), std::string::npos) << outcome.json;
  }

  EXPECT_EQ(stored_row(), row);
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(ids_of(listed()).back(), kept.id);
}

TEST_F(SessionMethods, AHundredStoredSetsTakeNoNewOneButStillChange) {
  std::vector<HighlightSet> hundred;
  for (int i = 0; i < 100; ++i) {
    hundred.push_back(user_set("user:" + Uuid::v4().to_string(), "Set " + std::to_string(i)));
  }
  plant_row(json::to_json(hundred));

  EXPECT_EQ(failure(save(user_set("", "One more"))), error_reply("invalidInput", "too many sets"));
  EXPECT_EQ(failure(save(user_set("user:new", "One more"))), error_reply("invalidInput", "too many sets"));
  EXPECT_EQ(stored_row(), json::to_json(hundred));
  EXPECT_TRUE(timeline().empty());

  hundred[57].name = "Changed";
  EXPECT_EQ(saved(save(hundred[57])), hundred[57]);
  EXPECT_EQ(stored_row(), json::to_json(hundred));
  EXPECT_EQ(timeline(), kChanged);
}

TEST_F(SessionMethods, DeleteRemovesEveryCopyAndRefusesUnknownIds) {
  const HighlightSet a = user_set("user:a", "A");
  const HighlightSet b = user_set("user:b", "B");
  plant_row(json::to_json(std::vector<HighlightSet>{a, b, a}));

  for (const std::string_view id : {"builtin:urls", "user:c", "user:A", ""}) {
    EXPECT_EQ(failure(remove(id)), error_reply("notFound", "not found: highlight set")) << id;
  }
  EXPECT_TRUE(timeline().empty());

  EXPECT_EQ(reply(remove("user:a")), R"({"kind":"unit"})");
  EXPECT_EQ(timeline(), kChanged);
  EXPECT_EQ(stored_row(), json::to_json(std::vector<HighlightSet>{b}));

  EXPECT_EQ(reply(remove("user:b")), R"({"kind":"unit"})");
  EXPECT_EQ(stored_row(), "[]");
  EXPECT_EQ(ids_of(listed()), kBuiltinIds);
}

// Each change reads the whole row and writes it back; changes sent at the
// same moment must not write over each other.
TEST_F(SessionMethods, ConcurrentSavesAndDeletesLoseNoChange) {
  saved(save(user_set("user:doomed", "Doomed")));
  timeline();
  constexpr int kClients = 6;
  constexpr int kSavesEach = 5;
  std::vector<std::future<std::vector<std::string>>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [this, c] {
      std::vector<std::string> ids;
      if (c == 0) {
        EXPECT_EQ(reply(remove("user:doomed")), R"({"kind":"unit"})");
      }
      for (int i = 0; i < kSavesEach; ++i) ids.push_back(saved(save(user_set("", "Set " + std::to_string(i)))).id);
      return ids;
    }));
  }
  std::set<std::string> expected(kBuiltinIds.begin(), kBuiltinIds.end());
  for (auto& client : clients) {
    for (const std::string& id : client.get()) expected.insert(id);
  }
  const std::vector<std::string> ids = ids_of(listed());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
  EXPECT_EQ(ids.size(), kBuiltinIds.size() + kClients * kSavesEach);
  EXPECT_EQ(timeline().size(), static_cast<std::size_t>(kClients * kSavesEach + 1));
}

// A row that does not read as a list of sets lists as empty and is replaced
// whole by the next change.
TEST_F(SessionMethods, AnUnreadableRowCountsAsEmpty) {
  const std::string good = json::to_json(std::vector<HighlightSet>{user_set("user:a", "A")});
  for (const std::string& row : {std::string("not json"), std::string(R"({"id":"user:a"})"), good + " []",
                                 std::string(R"([{"id":"user:a","name":"A","rules":[]}])"), std::string("null")}) {
    plant_row(row);
    EXPECT_EQ(ids_of(listed()), kBuiltinIds) << row;
    EXPECT_EQ(failure(remove("user:a")), error_reply("notFound", "not found: highlight set")) << row;
    EXPECT_EQ(stored_row(), row);
  }
  const HighlightSet fresh = saved(save(user_set("user:b", "B")));
  EXPECT_EQ(stored_row(), json::to_json(std::vector<HighlightSet>{fresh}));
}

TEST_F(SessionMethods, ALockedVaultRefusesTheSetsAndThePromptList) {
  lock_vault();
  for (const std::string& command :
       {std::string(R"({"cmd":"listHighlightSets"})"), save(user_set("", "A")), save(user_set("builtin:x", "")),
        remove("builtin:errors"), std::string(R"({"cmd":"listPendingPrompts"})")}) {
    EXPECT_EQ(failure(command), error_reply("locked", "the vault is locked")) << command;
  }
  // An answer needs no vault; with nothing waiting it finds nothing.
  EXPECT_EQ(failure(R"({"cmd":"respondPrompt","id":")" + Uuid::v4().to_string() +
                    R"(","response":{"kind":"hostKey","accept":true}})"),
            kStale);
  EXPECT_TRUE(timeline().empty());
}

TEST_F(SessionMethods, APromptIsListedAnsweredOnceAndThenGone) {
  EXPECT_EQ(reply(R"({"cmd":"listPendingPrompts"})"), R"({"kind":"pendingPrompts","value":[]})");

  auto asker = runtime().spawn(
      core().prompts()->ask(std::nullopt, std::string("main"), PromptKind{PasswordPrompt{"root", "web"}}),
      asio::use_future);
  ASSERT_TRUE(test::wait_until([&] { return core().prompts()->list().size() == 1; }, std::chrono::seconds(60)));
  const PendingPrompt pending = core().prompts()->list().front();
  EXPECT_EQ(timeline(), Events{"prompt"});

  EXPECT_EQ(reply(R"({"cmd":"listPendingPrompts"})"),
            R"({"kind":"pendingPrompts","value":[)" + json::to_json(pending) + "]}");

  const std::string answer = R"({"cmd":"respondPrompt","id":")" + pending.request.id.to_string() +
                             R"(","response":{"kind":"secret","value":"s3cret"}})";
  EXPECT_EQ(reply(answer), R"({"kind":"unit"})");
  auto got = asker.get();
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(json::to_json(*got), R"({"kind":"secret","value":"s3cret"})");
  EXPECT_EQ(timeline(), Events{"promptAnswered"});

  EXPECT_EQ(failure(answer), kStale);
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(reply(R"({"cmd":"listPendingPrompts"})"), R"({"kind":"pendingPrompts","value":[]})");

  // The id must be a UUID; the answer must be one of the answer forms.
  const std::string id = pending.request.id.to_string();
  const std::vector<std::string> undecodable{
      R"({"cmd":"respondPrompt","id":"user:a","response":{"kind":"hostKey","accept":true}})",
      R"({"cmd":"respondPrompt","id":")" + id + R"(","response":{"kind":"nope"}})",
      R"({"cmd":"respondPrompt","id":")" + id + R"("})",
  };
  for (const std::string& bad : undecodable) {
    EXPECT_EQ(call(bad).form, ApiOutcome::Form::DecodeFailure) << bad;
  }
}


// --- Terminal sessions and the connection test against a real sshd ------------------

using namespace std::chrono_literals;

class TerminalSessionMethods : public SshdApiTest {
 protected:
  void SetUp() override {
    SshdApiTest::SetUp();
    if (HasFatalFailure()) return;
    host_id_ = add_sshd_host("box");
    events_.emplace(core().events());
  }

  std::string test_command(std::uint16_t port, const std::string& credential, std::string_view origin = "null") {
    return R"({"cmd":"testConnection","input":)" + sshd_host_input("Edited", port, credential) +
           R"(,"origin":)" + std::string(origin) + "}";
  }

  static std::string open_host(const std::string& host_id, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    return R"({"cmd":"openSession","target":{"kind":"host","hostId":)" + quoted(host_id) +
           R"(,"accountId":null},"cols":)" + std::to_string(cols) + R"(,"rows":)" + std::to_string(rows) + "}";
  }
  static std::string by_id(std::string_view cmd, const std::string& id, std::string_view rest = "") {
    return R"({"cmd":)" + quoted(cmd) + R"(,"id":)" + quoted(id) + std::string(rest) + "}";
  }

  // The state names of the session's sessionChanged events seen so far, in
  // order; other events are kept in `seen_`.
  std::vector<std::string> states_of(const std::string& id) {
    drain();
    std::vector<std::string> states;
    for (const std::string& event : seen_) {
      auto value = json::parse_document(event);
      if (!value || text_of(*value, "event") != "sessionChanged") continue;
      const json::Value* session = value->find("data")->find("session");
      if (text_of(*session, "id") != id) continue;
      states.push_back(text_of(*session->find("state"), "state"));
    }
    return states;
  }
  bool saw_event(std::string_view text) {
    drain();
    for (const std::string& event : seen_) {
      if (event == text) return true;
    }
    return false;
  }
  bool wait_for_state(const std::string& id, std::string_view state) {
    return test::wait_until(
        [&] {
          auto states = states_of(id);
          return !states.empty() && states.back() == state;
        },
        20s);
  }
  void drain() {
    for (std::string& text : events_->drain_json()) seen_.push_back(std::move(text));
  }

  // Everything the session's terminal showed so far.
  std::string screen(const std::string& id) {
    auto subscription = core().sessions().subscribe(uuid(id));
    return subscription ? subscription->replay : std::string();
  }
  bool wait_for_screen(const std::string& id, std::string_view text) {
    return test::wait_until([&] { return screen(id).find(text) != std::string::npos; }, 20s);
  }

  json::Value listed(std::string_view id) {
    const json::Value list = ok(R"({"cmd":"listSessions"})", "sessions");
    for (const json::Value& info : list.as_array()) {
      if (text_of(info, "id") == id) return info;
    }
    return {};
  }

  // Answers the one question the test connection raises.
  PendingPrompt answer_host_key(bool accept) {
    EXPECT_TRUE(test::wait_until([&] { return core().prompts()->list().size() == 1; }, 60s));
    auto pending = core().prompts()->list();
    if (pending.empty()) return {};
    EXPECT_EQ(json::to_json(ok(by_id("respondPrompt", pending.front().request.id.to_string(),
                                     std::string(R"(,"response":{"kind":"hostKey","accept":)") +
                                         (accept ? "true" : "false") + "}"),
                               "unit")),
              "null");
    return pending.front();
  }

  std::future<ApiOutcome> call_later(std::string command) {
    return std::async(std::launch::async, [this, command = std::move(command)] { return call(command); });
  }

  std::string host_id_;
  std::optional<EventLog> events_;
  std::vector<std::string> seen_;
};

TEST_F(TerminalSessionMethods, TheConnectionTestAsksForTheHostKeyAndReportsIt) {
  auto testing = call_later(test_command(sshd->port(), credential_, R"("editor-7")"));
  const PendingPrompt question = answer_host_key(true);
  EXPECT_EQ(question.request.origin, std::optional<std::string>("editor-7"));
  EXPECT_FALSE(question.request.session_id);
  EXPECT_EQ(json::to_json(question.request.kind).find(R"("kind":"hostKeyUnknown")"), 1u)
      << json::to_json(question.request.kind);

  ApiOutcome outcome = testing.get();
  ASSERT_EQ(outcome.form, ApiOutcome::Form::Reply) << outcome.json;
  auto known = list_known_hosts(*store());
  ASSERT_TRUE(known);
  ASSERT_EQ(known->size(), 1u);
  const KnownHostRecord& approved = known->front();
  EXPECT_EQ(outcome.json, R"({"kind":"testConnection","value":{"ok":true,"hostKeyType":)" + quoted(approved.key_type) +
                              R"(,"fingerprint":)" + quoted(approved.fingerprint) +
                              R"(,"serverVersion":null,"error":null}})");
  EXPECT_EQ(approved.fingerprint.rfind("SHA256:", 0), 0u);
  EXPECT_TRUE(saw_event(R"({"event":"knownHostsChanged"})"));

  // The key is known now: a second test asks nothing. Neither leaves a
  // session behind.
  json::Value again = ok(test_command(sshd->port(), credential_), "testConnection");
  EXPECT_EQ(json::to_json(again), R"({"ok":true,"hostKeyType":)" + quoted(approved.key_type) + R"(,"fingerprint":)" +
                                      quoted(approved.fingerprint) + R"(,"serverVersion":null,"error":null})");
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"listSessions"})", "sessions")), "[]");
}

TEST_F(TerminalSessionMethods, AFailedConnectionTestIsAResultNotAnError) {
  trust_sshd();
  auto stranger = test::make_key();
  ASSERT_TRUE(stranger) << stranger.error();
  const std::string wrong_key = planted_credential("not authorised", stranger->private_path.string());
  auto closed_port = test::pick_free_port("127.0.0.1");
  ASSERT_TRUE(closed_port);

  struct Case {
    std::string name;
    std::string command;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"nothing listens", test_command(*closed_port, credential_), "connection error: "},
      {"key not accepted", test_command(sshd->port(), wrong_key), "authentication failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    json::Value result = ok(c.command, "testConnection");
    ASSERT_TRUE(result.is_object()) << json::to_json(result);
    EXPECT_EQ(json::to_json(*result.find("ok")), "false");
    EXPECT_TRUE(result.find("hostKeyType")->is_null());
    EXPECT_TRUE(result.find("fingerprint")->is_null());
    EXPECT_TRUE(result.find("serverVersion")->is_null());
    EXPECT_EQ(text_of(result, "error").rfind(c.error_start, 0), 0u) << json::to_json(result);
    EXPECT_TRUE(saw_event(R"({"event":"knownHostsChanged"})"));
  }
}

TEST_F(TerminalSessionMethods, ARefusedHostKeyFailsTheTestAndStoresNothing) {
  auto testing = call_later(test_command(sshd->port(), credential_));
  const PendingPrompt question = answer_host_key(false);
  EXPECT_FALSE(question.request.origin);
  ApiOutcome outcome = testing.get();
  ASSERT_EQ(outcome.form, ApiOutcome::Form::Reply) << outcome.json;
  auto reply = json::parse_document(outcome.json);
  ASSERT_TRUE(reply);
  const json::Value* value = reply->find("value");
  EXPECT_EQ(json::to_json(*value->find("ok")), "false");
  EXPECT_EQ(text_of(*value, "error").rfind("host key rejected: ", 0), 0u) << outcome.json;
  auto known = list_known_hosts(*store());
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->empty());
}

TEST_F(TerminalSessionMethods, ASessionOpensTakesInputResizesAndCloses) {
  trust_sshd();
  const json::Value opened = ok(open_host(host_id_, 0, 0), "session");
  const std::string id = text_of(opened, "id");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(json::to_json(opened),
            R"({"id":)" + quoted(id) + R"(,"target":{"kind":"host","hostId":)" + quoted(host_id_) +
                R"(,"accountId":null},"hostId":)" + quoted(host_id_) +
                R"(,"title":"box","state":{"state":"connecting"},"cols":1,"rows":1,"profileId":null,"cwd":null,)"
                R"("cwdSource":null,"cwdFollowable":true,"accountId":null,"accountLabel":null,"username":)" +
                quoted(sshd->user()) + R"(,"admin":)" + (sshd->user() == "root" ? "true" : "false") +
                R"(,"logging":false,"logPath":null})");

  ASSERT_TRUE(wait_for_state(id, "connected")) << sshd->log();
  EXPECT_EQ(states_of(id), (std::vector<std::string>{"connecting", "connecting", "connected"}));
  EXPECT_EQ(text_of(*listed(id).find("state"), "state"), "connected");

  EXPECT_EQ(json::to_json(ok(by_id("sessionInput", id, R"(,"data":"echo typed-$((6*7))\r")"), "unit")), "null");
  EXPECT_TRUE(wait_for_screen(id, "typed-42")) << screen(id);

  EXPECT_EQ(json::to_json(ok(by_id("resizeSession", id, R"(,"cols":132,"rows":43)"), "unit")), "null");
  ok(by_id("sessionInput", id, R"(,"data":"stty size\r")"), "unit");
  EXPECT_TRUE(wait_for_screen(id, "43 132")) << screen(id);
  // Sizes are kept within 1..1000.
  ok(by_id("resizeSession", id, R"(,"cols":5000,"rows":0)"), "unit");
  EXPECT_TRUE(test::wait_until(
      [&] {
        const json::Value info = listed(id);
        return json::to_json(*info.find("cols")) == "1000" && json::to_json(*info.find("rows")) == "1";
      },
      10s));

  EXPECT_EQ(json::to_json(ok(by_id("setSessionPaused", id, R"(,"paused":true)"), "unit")), "null");
  EXPECT_EQ(json::to_json(ok(by_id("setSessionPaused", id, R"(,"paused":false)"), "unit")), "null");

  EXPECT_EQ(json::to_json(ok(by_id("closeSession", id), "unit")), "null");
  ASSERT_TRUE(test::wait_until([&] { return saw_event(R"({"event":"sessionRemoved","data":{"id":)" + quoted(id) + "}}"); },
                               60s));
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"listSessions"})", "sessions")), "[]");
  EXPECT_EQ(failure(by_id("closeSession", id)), error_reply("notFound", "not found: session " + id));

  // One connected period: opened and closed once, named by host and login;
  // the manual clock did not move, so it lasted no time.
  const auto session_entries = [&] {
    std::vector<ActivityEntry> found;
    for (ActivityEntry& entry : activity()) {
      if (entry.kind == ActivityKind::SessionOpened || entry.kind == ActivityKind::SessionClosed) {
        found.push_back(std::move(entry));
      }
    }
    return found;
  };
  ASSERT_TRUE(test::wait_until([&] { return session_entries().size() >= 2; }, 60s));
  const auto entries = session_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, ActivityKind::SessionOpened);
  EXPECT_EQ(entries[0].summary, "Connected to box as " + sshd->user());
  EXPECT_EQ(entries[0].host_id, uuid(host_id_));
  EXPECT_EQ(entries[1].kind, ActivityKind::SessionClosed);
  EXPECT_EQ(entries[1].summary, "Disconnected from box as " + sshd->user() + " after 0s");
  EXPECT_EQ(entries[1].detail, std::optional<std::string>(R"({"durationMs":0})"));
}

TEST_F(TerminalSessionMethods, QuickAndDuplicatedSessionsConnectLikeTheirSource) {
  trust_sshd();
  const std::string user = sshd->user();
  const json::Value quick = ok(R"({"cmd":"openSession","target":{"kind":"quick","username":)" + quoted(user) +
                                   R"(,"address":"127.0.0.1","port":)" + std::to_string(sshd->port()) +
                                   R"(,"credentialId":)" + quoted(credential_) + R"(},"cols":5000,"rows":30})",
                               "session");
  const std::string id = text_of(quick, "id");
  EXPECT_EQ(text_of(quick, "title"), user + "@127.0.0.1");
  EXPECT_TRUE(quick.find("hostId")->is_null());
  EXPECT_TRUE(quick.find("profileId")->is_null());
  // Opening keeps a large size; only resizing limits it.
  EXPECT_EQ(json::to_json(*quick.find("cols")), "5000");
  EXPECT_EQ(json::to_json(*quick.find("admin")), user == "root" ? "true" : "false");
  ASSERT_TRUE(wait_for_state(id, "connected")) << sshd->log();

  const json::Value copy = ok(by_id("duplicateSession", id, R"(,"cols":90,"rows":20)"), "session");
  const std::string copy_id = text_of(copy, "id");
  EXPECT_NE(copy_id, id);
  EXPECT_EQ(json::to_json(*copy.find("target")), json::to_json(*quick.find("target")));
  EXPECT_EQ(text_of(copy, "title"), text_of(quick, "title"));
  EXPECT_EQ(json::to_json(*copy.find("admin")), json::to_json(*quick.find("admin")));
  EXPECT_EQ(json::to_json(*copy.find("cols")), "90");
  ASSERT_TRUE(wait_for_state(copy_id, "connected")) << sshd->log();
  ok(by_id("sessionInput", copy_id, R"(,"data":"stty size\r")"), "unit");
  EXPECT_TRUE(wait_for_screen(copy_id, "20 90")) << screen(copy_id);
  // Both terminals share the one pooled connection of the quick target.
  EXPECT_EQ(core().connection_pool()->connections("quick:" + user + "@127.0.0.1:" + std::to_string(sshd->port())).size(),
            1u);

  const std::string nobody = Uuid::v4().to_string();
  EXPECT_EQ(failure(by_id("duplicateSession", nobody, R"(,"cols":80,"rows":24)")),
            error_reply("notFound", "not found: session " + nobody));
  EXPECT_EQ(ok(R"({"cmd":"listSessions"})", "sessions").as_array().size(), 2u);
}

TEST_F(TerminalSessionMethods, ALockedVaultRefusesOnlyWhatNeedsTheStore) {
  trust_sshd();
  set_settings([](AppSettings& settings) { settings.keep_sessions_on_lock = true; });
  const std::string id = text_of(ok(open_host(host_id_), "session"), "id");
  ASSERT_TRUE(wait_for_state(id, "connected")) << sshd->log();
  lock_vault();

  const std::string locked = error_reply("locked", "the vault is locked");
  for (const std::string& command : {open_host(host_id_), by_id("duplicateSession", id, R"(,"cols":80,"rows":24)"),
                                     by_id("reconnectSession", id), by_id("sessionInput", id, R"(,"data":"x")"),
                                     test_command(sshd->port(), credential_)}) {
    EXPECT_EQ(failure(command), locked) << command;
  }
  EXPECT_EQ(core().session_input(uuid(id), "x").error().message(), "the vault is locked");

  // The session outlived the lock and can still be steered and closed.
  EXPECT_EQ(text_of(*listed(id).find("state"), "state"), "connected");
  ok(by_id("resizeSession", id, R"(,"cols":100,"rows":30)"), "unit");
  ok(by_id("setSessionPaused", id, R"(,"paused":true)"), "unit");
  ok(by_id("closeSession", id), "unit");
  EXPECT_TRUE(test::wait_until([&] { return saw_event(R"({"event":"sessionRemoved","data":{"id":)" + quoted(id) + "}}"); },
                               60s));
}

TEST_F(TerminalSessionMethods, UnknownSessionsAndUnresolvableTargetsFailBeforeAnythingOpens) {
  const std::string nobody = Uuid::v4().to_string();
  const std::string not_found = error_reply("notFound", "not found: session " + nobody);
  for (const std::string& command :
       {by_id("closeSession", nobody), by_id("reconnectSession", nobody), by_id("sessionInput", nobody, R"(,"data":"")"),
        by_id("resizeSession", nobody, R"(,"cols":80,"rows":24)"), by_id("setSessionPaused", nobody, R"(,"paused":true)")}) {
    EXPECT_EQ(failure(command), not_found) << command;
  }
  const ApiError missing_host = error(open_host(nobody));
  EXPECT_EQ(missing_host.code, ErrorCode::NotFound);
  const std::string missing_account = R"({"cmd":"openSession","target":{"kind":"host","hostId":)" + quoted(host_id_) +
                                      R"(,"accountId":)" + quoted(nobody) + R"(},"cols":80,"rows":24})";
  EXPECT_EQ(error(missing_account).code, ErrorCode::InvalidInput);
  const std::string bad_jump = R"({"cmd":"testConnection","input":)" +
                               sshd_host_input("Edited", sshd->port(), credential_).replace(
                                   sshd_host_input("Edited", sshd->port(), credential_).find(R"("credentialId")"), 0,
                                   R"("jumpHostId":)" + quoted(nobody) + ",") +
                               "}";
  EXPECT_EQ(error(bad_jump).code, ErrorCode::NotFound) << bad_jump;
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"listSessions"})", "sessions")), "[]");
  drain();
  for (const std::string& event : seen_) EXPECT_EQ(event.find("sessionChanged"), std::string::npos) << event;
}

// A NUL in an address or user name would cut the name the SSH library sees
// (the connection went to "localhost"), and a stored start folder is typed
// into the remote shell: none of these opens a session, whether typed in
// or stored before such texts were refused.
TEST_F(TerminalSessionMethods, ControlCharactersInTargetsOpenNothing) {
  const auto quick = [](std::string_view user, std::string_view address) {
    return R"({"cmd":"openSession","target":{"kind":"quick","username":")" + std::string(user) +
           R"(","address":")" + std::string(address) + R"(","port":22,"credentialId":null},"cols":80,"rows":24})";
  };
  const struct {
    std::string command;
    std::string message;
  } typed[] = {
      {quick("u", R"(localhost\u0000evil.example)"), "the address must not contain control characters"},
      {quick(R"(root\u0000x)", "127.0.0.1"), "the username must not contain control characters"},
      {quick(R"(u\r)", "127.0.0.1"), "the username must not contain control characters"},
  };
  for (const auto& c : typed) EXPECT_EQ(failure(c.command), error_reply("invalidInput", c.message)) << c.command;

  const struct {
    std::string column;
    std::string value;
    std::string message;
  } stored[] = {
      {"start_directory", "/tmp\x15touch /tmp/owned\r", "the start folder must not contain control characters"},
      {"address", std::string("127.0.0.1\0evil.example", 22), "the address must not contain control characters"},
  };
  for (const auto& c : stored) {
    auto db = raw_database();
    auto update = db.prepare("UPDATE hosts SET " + c.column + "=?1 WHERE id=?2");
    ASSERT_TRUE(update);
    ASSERT_TRUE(update->bind(1, c.value));
    ASSERT_TRUE(update->bind(2, host_id_));
    ASSERT_TRUE(update->step());
    EXPECT_EQ(failure(open_host(host_id_)), error_reply("invalidInput", c.message)) << c.column;
    // Back to no start folder; the address case comes last.
    auto restore = db.prepare("UPDATE hosts SET start_directory=NULL WHERE id=?1");
    ASSERT_TRUE(restore);
    ASSERT_TRUE(restore->bind(1, host_id_));
    ASSERT_TRUE(restore->step());
  }
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"listSessions"})", "sessions")), "[]");
}

TEST_F(TerminalSessionMethods, RequestsWithBadFieldsDoNotDecode) {
  const std::string id = Uuid::v4().to_string();
  const std::vector<std::string> undecodable = {
      by_id("resizeSession", id, R"(,"cols":-1,"rows":24)"),
      by_id("resizeSession", id, R"(,"cols":4294967296,"rows":24)"),
      by_id("resizeSession", id, R"(,"cols":80.5,"rows":24)"),
      by_id("sessionInput", id, R"(,"data":[108,115])"),
      by_id("sessionInput", "abc", R"(,"data":"ls")"),
      by_id("setSessionPaused", id),
      by_id("setSessionPaused", id, R"(,"paused":"true")"),
      R"({"cmd":"testConnection","origin":"main"})",
      R"({"cmd":"openSession","target":{"kind":"quick","username":"u","address":"h","port":70000},"cols":1,"rows":1})",
  };
  for (const std::string& command : undecodable) {
    EXPECT_EQ(call(command).form, ApiOutcome::Form::DecodeFailure) << command;
  }
  // A resize of 0 columns decodes; the manager's limits apply later.
  EXPECT_EQ(failure(by_id("resizeSession", id, R"(,"cols":0,"rows":24)")),
            error_reply("notFound", "not found: session " + id));
}

}  // namespace
}  // namespace qor::engine_test
