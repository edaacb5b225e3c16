// Highlight sets: the records' JSON forms on the request and stored routes,
// the built-in sets, and the checks a set passes before it is stored.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qor/json/value.hpp"
#include "qor/session/highlight.hpp"
#include "session/record_text.hpp"

namespace qor {
namespace {

struct StyleCase {
  std::string input;
  std::string expected;
};

using session_test::read_request;

constexpr std::string_view kRuleId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kNoStyle = R"({"foreground":null,"background":null,"bold":false,"italic":false,"underline":false})";
const std::string kRule = R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pattern":"x+","ignoreCase":false,"style":)" +
                          kNoStyle + R"(,"enabled":true})";

TEST(HighlightRead, Style) {
  const std::vector<StyleCase> cases{
      {"{}", "ok " + kNoStyle},
      {R"({"foreground":"ansi:3","bold":true})",
       R"(ok {"foreground":"ansi:3","background":null,"bold":true,"italic":false,"underline":false})"},
      // Colours are kept as sent, whatever they say.
      {R"({"background":"not a colour","foreground":null,"extra":[1,{"a":2}]})",
       R"(ok {"foreground":null,"background":"not a colour","bold":false,"italic":false,"underline":false})"},
      {R"(["#ffffff",null,true])",
       R"(ok {"foreground":"#ffffff","background":null,"bold":true,"italic":false,"underline":false})"},
      {"[]", "ok " + kNoStyle},
      {R"({"bold":"true"})", R"(err invalid type: string "true", expected a boolean)"},
      {R"({"bold":true,"bold":false})", "err duplicate field `bold`"},
      {R"({"foreground":7})", "err invalid type: integer `7`, expected a string"},
      {R"("bold")", R"(err invalid type: string "bold", expected struct HighlightStyle)"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(read_request<HighlightStyle>(c.input), c.expected) << c.input;
}

TEST(HighlightRead, Rule) {
  const std::vector<StyleCase> cases{
      {R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pattern":"x+","ignoreCase":false,"style":{},"enabled":true})",
       "ok " + kRule},
      // Key order is free; other UUID spellings are read and written canonically.
      {R"({"enabled":true,"style":[],"ignoreCase":false,"pattern":"x+","id":"1B4E28BA2FA141D2883F0016D3CCA427"})",
       "ok " + kRule},
      {R"(["1b4e28ba-2fa1-41d2-883f-0016d3cca427","x+",false,{},true])", "ok " + kRule},
      {R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pattern":"x+","ignoreCase":false,"style":{}})",
       "err missing field `enabled`"},
      {R"({"pattern":"x+","ignoreCase":false,"enabled":true})", "err missing field `id`"},
      {R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pattern":"x+","ignoreCase":false,"enabled":true})",
       "err missing field `style`"},
      {R"({"id":5,"pattern":"x","ignoreCase":false,"style":{},"enabled":true})",
       "err invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pattern":null,"ignoreCase":false,"style":{},"enabled":true})",
       "err invalid type: null, expected a string"},
      {R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pattern":"x","ignoreCase":"false","style":{},"enabled":true})",
       R"(err invalid type: string "false", expected a boolean)"},
      {R"(["1b4e28ba-2fa1-41d2-883f-0016d3cca427","x+",false,{}])",
       "err invalid length 4, expected struct HighlightRule with 5 elements"},
      {R"(["1b4e28ba-2fa1-41d2-883f-0016d3cca427","x+",false,{},true,1])",
       "err invalid length 6, expected 5 elements in sequence"},
      {"true", "err invalid type: boolean `true`, expected struct HighlightRule"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(read_request<HighlightRule>(c.input), c.expected) << c.input;

  // A text that is not a UUID names the parser's fault after a fixed start.
  const std::string bad = read_request<HighlightRule>(
      R"({"id":"not-a-uuid","pattern":"x","ignoreCase":false,"style":{},"enabled":true})");
  EXPECT_TRUE(bad.starts_with("err UUID parsing failed: ")) << bad;
}

TEST(HighlightRead, Set) {
  const std::string empty_set = R"(ok {"id":"","name":"Mine","builtin":false,"rules":[]})";
  const std::vector<StyleCase> cases{
      {R"({"id":"","name":"Mine","builtin":false,"rules":[]})", empty_set},
      {R"({"rules":[],"unknown":{"deep":[null]},"builtin":false,"name":"Mine","id":""})", empty_set},
      {R"(["","Mine",false,[]])", empty_set},
      {R"({"id":"user:x","name":" Mine ","builtin":true,"rules":[)" + kRule + "]}",
       R"(ok {"id":"user:x","name":" Mine ","builtin":true,"rules":[)" + kRule + "]}"},
      // `builtin` is replaced on save, yet a set without it is refused.
      {R"({"id":"","name":"Mine","rules":[]})", "err missing field `builtin`"},
      {R"({"id":"","name":"Mine","builtin":false})", "err missing field `rules`"},
      {R"({"id":"","id":"user:a","name":"Mine","builtin":false,"rules":[]})", "err duplicate field `id`"},
      {R"(["","Mine"])", "err invalid length 2, expected struct HighlightSet with 4 elements"},
      {R"(["","Mine",false,[],1])", "err invalid length 5, expected 4 elements in sequence"},
      {R"({"id":null,"name":"Mine","builtin":false,"rules":[]})", "err invalid type: null, expected a string"},
      {R"({"id":"","name":"Mine","builtin":false,"rules":{}})", "err invalid type: map, expected a sequence"},
      {R"({"id":"","name":"Mine","builtin":0,"rules":[]})", "err invalid type: integer `0`, expected a boolean"},
      {"null", "err invalid type: null, expected struct HighlightSet"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(read_request<HighlightSet>(c.input), c.expected) << c.input;
}

// The stored row: a JSON array of sets and nothing but white space after it.
TEST(HighlightRead, StoredRow) {
  const std::string set = R"({"id":"user:a","name":"A","builtin":false,"rules":[)" + kRule + "]}";
  const std::string row = "[" + set + "]";
  auto read = json::from_text<std::vector<HighlightSet>>(row + " \t\r\n");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 1U);
  EXPECT_EQ(json::to_json(*read), row);  // written compact, as read
  for (const std::string& bad : {row + " x", set, std::string("{}"), "[" + set + ",7]", std::string("")}) {
    EXPECT_FALSE(json::from_text<std::vector<HighlightSet>>(bad)) << bad;
  }
}

TEST(HighlightBuiltin, SetsAndRules) {
  const auto sets = builtin_highlight_sets();
  std::vector<std::string> ids;
  std::vector<std::string> names;
  std::vector<std::string> rule_ids;
  std::vector<std::size_t> lengths;
  for (const HighlightSet& set : sets) {
    ids.push_back(set.id);
    names.push_back(set.name);
    EXPECT_TRUE(set.builtin) << set.id;
    for (const HighlightRule& rule : set.rules) {
      rule_ids.push_back(rule.id.to_string());
      lengths.push_back(rule.pattern.size());  // all ASCII
      EXPECT_TRUE(rule.enabled);
      EXPECT_FALSE(rule.style.background.has_value());
      EXPECT_FALSE(rule.style.italic);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"builtin:errors", "builtin:success", "builtin:network", "builtin:urls",
                                           "builtin:paths", "builtin:timestamps"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Errors and warnings", "Success and failure words",
                                             "IP and MAC addresses", "URLs", "File paths", "Timestamps"}));
  std::vector<std::string> expected_ids;
  for (const char* tail : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b"}) {
    expected_ids.push_back(std::string("68696c69-0000-0000-0000-00000000000") + tail);
  }
  EXPECT_EQ(rule_ids, expected_ids);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{126, 67, 123, 65, 106, 59, 37, 39, 54, 87, 86}));

  // Each rule's look, as the interface reads it.
  std::vector<std::string> looks;
  for (const HighlightSet& set : sets) {
    for (const HighlightRule& rule : set.rules) {
      looks.push_back(*rule.style.foreground + (rule.ignore_case ? " i" : "") + (rule.style.bold ? " b" : "") +
                      (rule.style.underline ? " u" : ""));
    }
  }
  EXPECT_EQ(looks, (std::vector<std::string>{"ansi:9 i b", "ansi:11 i", "ansi:10 i", "ansi:13 i", "ansi:14",
                                             "ansi:14 i", "ansi:13 i", "ansi:12 i u", "ansi:6", "ansi:8",
                                             "ansi:8"}));

  // The link rule's class holds a double quote, an apostrophe and a backtick:
  // the written form shows them escaped where JSON needs it.
  EXPECT_EQ(json::to_json(sets[3].rules[0]),
            R"({"id":"68696c69-0000-0000-0000-000000000008","pattern":"\\b(?:https?|ftp|ssh|sftp)://[^\\s\"'<>`]+",)"
            R"("ignoreCase":true,"style":{"foreground":"ansi:12","background":null,"bold":false,"italic":false,)"
            R"("underline":true},"enabled":true})");
  EXPECT_EQ(sets[4].rules[0].pattern, R"((?<![\w/.~-])(?:~|\.{1,2})?/(?:[\w.@+-]+/)*[\w.@+-]+/?)");
  // New values on every call.
  EXPECT_EQ(builtin_highlight_sets(), sets);
}

HighlightRule rule_with(std::string pattern, Uuid id = Uuid::parse(kRuleId).value()) {
  HighlightRule rule;
  rule.id = id;
  rule.pattern = std::move(pattern);
  return rule;
}

HighlightSet set_with(std::string id, std::string name, std::vector<HighlightRule> rules = {rule_with("x")}) {
  HighlightSet set;
  set.id = std::move(id);
  set.name = std::move(name);
  set.rules = std::move(rules);
  return set;
}

// "ok" or the failure message.
std::string check(HighlightSet& set) {
  auto valid = validate_highlight_set(set);
  if (valid) return "ok";
  EXPECT_EQ(valid.error().kind(), CoreError::Kind::InvalidInput);
  return valid.error().message();
}

constexpr std::string_view kNameMessage = "enter a name (up to 100 characters)";
constexpr std::string_view kBuiltinMessage = "built-in sets cannot be changed; save a copy instead";
constexpr std::string_view kIdMessage = "invalid set id";
constexpr std::string_view kRulesMessage = "too many rules (200 at most)";
constexpr std::string_view kPatternMessage = "every rule needs a pattern (up to 1000 characters)";

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(HighlightValidate, Refusals) {
  struct Check {
    std::string label;
    HighlightSet set;
    std::string_view expected;
  };
  const std::vector<HighlightRule> rules_200(200, rule_with("x"));
  const std::vector<HighlightRule> rules_201(201, rule_with("x"));
  const std::vector<Check> checks{
      {"spaces only", set_with("", "   "), kNameMessage},
      {"empty name", set_with("user:a", ""), kNameMessage},
      {"101 chars", set_with("", repeat("a", 101)), kNameMessage},
      {"101 two-byte chars", set_with("", repeat("\u00e9", 101)), kNameMessage},
      {"100 chars", set_with("", repeat("a", 100)), "ok"},
      {"100 three-byte chars", set_with("", repeat("\u20ac", 100)), "ok"},
      {"100 chars after trimming", set_with("", "\u3000 " + repeat("a", 100) + "\t\u00a0"), "ok"},
      // The name comes first.
      {"long name and built-in id", set_with("builtin:errors", repeat("a", 101)), kNameMessage},
      {"builtin id", set_with("builtin:errors", "A"), kBuiltinMessage},
      {"builtin prefix alone", set_with("builtin:", "A"), kBuiltinMessage},
      {"builtin other", set_with("builtin:whatever it is", "A"), kBuiltinMessage},
      {"capital B", set_with("Builtin:errors", "A"), kIdMessage},
      {"capital U", set_with("User:x", "A"), kIdMessage},
      {"bare uuid", set_with(std::string(kRuleId), "A"), kIdMessage},
      {"four chars", set_with("user", "A"), kIdMessage},
      {"one char", set_with("u", "A"), kIdMessage},
      {"user prefix alone", set_with("user:", "A"), "ok"},
      {"user anything", set_with("user:not a uuid", "A"), "ok"},
      {"id before rules", set_with("x", "A", rules_201), kIdMessage},
      {"200 rules", set_with("", "A", rules_200), "ok"},
      {"201 rules", set_with("", "A", rules_201), kRulesMessage},
      {"rule count before patterns", set_with("", "A", std::vector<HighlightRule>(201, rule_with(""))), kRulesMessage},
      {"blank pattern", set_with("", "A", {rule_with("x"), rule_with(" \t ")}), kPatternMessage},
      {"empty pattern", set_with("", "A", {rule_with("")}), kPatternMessage},
      {"1000 chars", set_with("", "A", {rule_with(repeat("\u00e9", 1000))}), "ok"},
      {"1001 chars", set_with("", "A", {rule_with(repeat("a", 1001))}), kPatternMessage},
      {"1000 chars with spaces around", set_with("", "A", {rule_with(" " + repeat("a", 998) + " ")}), "ok"},
      {"1001 chars with a space", set_with("", "A", {rule_with(repeat("a", 1000) + " ")}), kPatternMessage},
      {"not a regular expression", set_with("", "A", {rule_with("(")}), "ok"},
  };
  for (Check c : checks) EXPECT_EQ(check(c.set), c.expected) << c.label;
}

TEST(HighlightValidate, Completes) {
  const Uuid kept = Uuid::parse(kRuleId).value();
  HighlightSet set = set_with("", "  Mine\u2003", {rule_with("  a ", kept), rule_with("b", Uuid()),
                                                   rule_with("c", kept), rule_with("d", Uuid())});
  set.builtin = true;
  ASSERT_EQ(check(set), "ok");

  EXPECT_EQ(set.name, "Mine");
  EXPECT_FALSE(set.builtin);
  ASSERT_TRUE(set.id.starts_with("user:")) << set.id;
  auto id = Uuid::parse(std::string_view(set.id).substr(5));
  ASSERT_TRUE(id) << set.id;
  EXPECT_EQ(id->version(), 4);
  EXPECT_EQ(set.id.substr(5), id->to_string());  // lower-case hyphenated

  // Nil ids get fresh random ones; other ids stay, shared or not; patterns stay as sent.
  ASSERT_EQ(set.rules.size(), 4U);
  EXPECT_EQ(set.rules[0].id, kept);
  EXPECT_EQ(set.rules[2].id, kept);
  EXPECT_EQ(set.rules[1].id.version(), 4);
  EXPECT_EQ(set.rules[3].id.version(), 4);
  EXPECT_NE(set.rules[1].id, set.rules[3].id);
  EXPECT_EQ(set.rules[0].pattern, "  a ");

  // A stored id stays as it is; a second empty-id set gets another id.
  HighlightSet again = set;
  ASSERT_EQ(check(again), "ok");
  EXPECT_EQ(again, set);
  HighlightSet other = set_with("", "Other");
  ASSERT_EQ(check(other), "ok");
  EXPECT_NE(other.id, set.id);
}

}  // namespace
}  // namespace qor
