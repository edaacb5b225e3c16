// The prompt answers and the highlight-set methods through the whole
// request path, against a real store and the engine's own prompt registry.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "inventory_fixture.hpp"
#include "qor/engine/prompt_registry.hpp"
#include "qor/session/highlight.hpp"
#include "support/process.hpp"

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
  ASSERT_TRUE(test::wait_until([&] { return core().prompts()->list().size() == 1; }, std::chrono::seconds(5)));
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

}  // namespace
}  // namespace qor::engine_test
