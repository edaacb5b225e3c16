// Answers to pending prompts: every form a request may carry them in, every
// refusal text, and what each waiting operation makes of an answer.
#include <gtest/gtest.h>

#include "qor/json/value.hpp"
#include "qor/prompts/prompt_response.hpp"
#include "session/record_text.hpp"

namespace qor {
namespace {

using session_test::read_request;

struct AnswerCase {
  std::string input;
  std::string expected;
};

constexpr std::string_view kNames = "`hostKey`, `secret`, `keyboardInteractive`, `conflict`";

TEST(PromptResponseRead, ObjectForm) {
  const std::vector<AnswerCase> cases{
      {R"({"kind":"hostKey","accept":true})", R"(ok {"kind":"hostKey","accept":true})"},
      // Key order is free and unknown keys are skipped, whatever they hold.
      {R"({"accept":false,"kind":"hostKey","note":{"a":[1]}})", R"(ok {"kind":"hostKey","accept":false})"},
      {R"({"kind":"hostKey"})", "err missing field `accept`"},
      {R"({"kind":"hostKey","Accept":true})", "err missing field `accept`"},
      {R"({"kind":"hostKey","accept":"true"})", R"(err invalid type: string "true", expected a boolean)"},
      {R"({"kind":"hostKey","accept":1})", "err invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"secret"})", R"(ok {"kind":"secret","value":null})"},
      {R"({"kind":"secret","value":null})", R"(ok {"kind":"secret","value":null})"},
      {R"({"kind":"secret","value":""})", R"(ok {"kind":"secret","value":""})"},
      {R"({"kind":"secret","value":"p\u00e4ss"})", R"(ok {"kind":"secret","value":"päss"})"},
      {R"({"kind":"secret","value":"a","value":"b"})", "err duplicate field `value`"},
      {R"({"kind":"secret","value":7})", "err invalid type: integer `7`, expected a string"},
      {R"({"kind":"keyboardInteractive","responses":[]})", R"(ok {"kind":"keyboardInteractive","responses":[]})"},
      {R"({"kind":"keyboardInteractive","responses":["1","two"]})",
       R"(ok {"kind":"keyboardInteractive","responses":["1","two"]})"},
      {R"({"kind":"keyboardInteractive"})", R"(ok {"kind":"keyboardInteractive","responses":null})"},
      {R"({"kind":"keyboardInteractive","responses":["a",null]})", "err invalid type: null, expected a string"},
      {R"({"kind":"keyboardInteractive","responses":"a"})", R"(err invalid type: string "a", expected a sequence)"},
      {R"({"kind":"conflict","action":"skip","applyToAll":false})",
       R"(ok {"kind":"conflict","action":"skip","applyToAll":false})"},
      {R"({"kind":"conflict","action":{"rename":null},"applyToAll":true})",
       R"(ok {"kind":"conflict","action":"rename","applyToAll":true})"},
      {R"({"kind":"conflict","action":{"overwriteIfNewer":{}},"applyToAll":true})",
       R"(ok {"kind":"conflict","action":"overwriteIfNewer","applyToAll":true})"},
      {R"({"kind":"conflict","action":"skip"})", "err missing field `applyToAll`"},
      {R"({"kind":"conflict","applyToAll":false})", "err missing field `action`"},
      {R"({"kind":"conflict","action":"Skip","applyToAll":false})",
       "err unknown variant `Skip`, expected one of `skip`, `overwrite`, `overwriteIfNewer`, `rename`, `cancel`"},
      {R"({"kind":"conflict","action":3,"applyToAll":false})", "err invalid type: integer `3`, expected string or map"},
      {R"({"kind":"conflict","action":{"skip":1},"applyToAll":false})", "err invalid type: integer `1`, expected unit"},
      {R"({"kind":"conflict","action":{},"applyToAll":false})",
       "err invalid value: map, expected map with a single key"},
  };
  for (const AnswerCase& c : cases) EXPECT_EQ(read_request<PromptResponse>(c.input), c.expected) << c.input;
}

TEST(PromptResponseRead, TheTag) {
  const std::vector<AnswerCase> cases{
      {R"({"kind":0,"accept":true})", R"(ok {"kind":"hostKey","accept":true})"},
      {R"({"kind":3,"action":"cancel","applyToAll":false})",
       R"(ok {"kind":"conflict","action":"cancel","applyToAll":false})"},
      {R"({"kind":4})", "err invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind":-1})", "err invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.0})", "err invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":{"secret":null}})", "err invalid type: map, expected variant identifier"},
      {R"({"kind":"HostKey","accept":true})", "err unknown variant `HostKey`, expected one of " + std::string(kNames)},
      {R"({"accept":true})", "err missing field `kind`"},
      {R"({})", "err missing field `kind`"},
      {R"({"kind":"secret","kind":"secret"})", "err duplicate field `kind`"},
      // The tag is checked before any of the variant's keys.
      {R"({"value":5,"kind":"nope"})", "err unknown variant `nope`, expected one of " + std::string(kNames)},
      {R"("secret")", R"(err invalid type: string "secret", expected internally tagged enum PromptResponse)"},
      {R"(null)", "err invalid type: null, expected internally tagged enum PromptResponse"},
  };
  for (const AnswerCase& c : cases) EXPECT_EQ(read_request<PromptResponse>(c.input), c.expected) << c.input;
}

TEST(PromptResponseRead, ArrayForm) {
  const std::vector<AnswerCase> cases{
      {R"(["hostKey",true])", R"(ok {"kind":"hostKey","accept":true})"},
      {R"([0,false])", R"(ok {"kind":"hostKey","accept":false})"},
      {R"(["secret",null])", R"(ok {"kind":"secret","value":null})"},
      {R"(["keyboardInteractive",["x"]])", R"(ok {"kind":"keyboardInteractive","responses":["x"]})"},
      {R"(["conflict","rename",true])", R"(ok {"kind":"conflict","action":"rename","applyToAll":true})"},
      {R"([])", "err missing field `kind`"},
      {R"(["hostKey"])", "err invalid length 0, expected struct variant PromptResponse::HostKey with 1 element"},
      {R"(["secret"])", "err invalid length 0, expected struct variant PromptResponse::Secret with 1 element"},
      {R"(["keyboardInteractive"])",
       "err invalid length 0, expected struct variant PromptResponse::KeyboardInteractive with 1 element"},
      {R"(["conflict","skip"])", "err invalid length 1, expected struct variant PromptResponse::Conflict with 2 elements"},
      {R"(["secret","a","b"])", "err invalid length 2, expected 1 element in sequence"},
      {R"(["conflict","skip",true,1])", "err invalid length 3, expected 2 elements in sequence"},
      {R"([5,true])", "err invalid value: integer `5`, expected variant index 0 <= i < 4"},
  };
  for (const AnswerCase& c : cases) EXPECT_EQ(read_request<PromptResponse>(c.input), c.expected) << c.input;
}

TEST(PromptResponseRead, OtherRoutesReadTheTagAsANameOnly) {
  auto from_document = json::from_document<PromptResponse>(*json::parse_document(R"({"kind":0,"accept":true})"));
  ASSERT_FALSE(from_document);
  EXPECT_EQ(from_document.error().text(), "invalid type: integer `0`, expected variant identifier");
  auto from_text = json::from_text<PromptResponse>(R"({"accept":true, "kind":0})");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().text(), "invalid type: integer `0`, expected variant identifier at line 1 column 24");
  auto missing = json::from_text<PromptResponse>("{\"kind\":\"conflict\",\n\"action\":\"skip\"}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `applyToAll` at line 2 column 16");
  // Inside the variant, the request rules hold on every route.
  auto unit = json::from_text<PromptResponse>(R"(["conflict",{"skip":{}},false])");
  ASSERT_TRUE(unit) << unit.error().text();
  EXPECT_EQ(unit->conflict_choice(), (ConflictChoice{ConflictAction::Skip, false}));
  auto repeated = json::from_text<PromptResponse>(R"({"kind":"secret","value":"a","value":"b"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "duplicate field `value` at line 1 column 41");
}

TEST(PromptResponseRound, EveryVariantReadsBackAsWritten) {
  std::vector<PromptResponse> answers;
  answers.push_back(PromptResponse{PromptResponse::HostKey{true}});
  answers.push_back(PromptResponse{PromptResponse::Secret{SecretBuffer("pa\"ss\n")}});
  answers.push_back(PromptResponse{PromptResponse::Secret{}});
  std::vector<SecretBuffer> responses;
  responses.emplace_back("one");
  responses.emplace_back("");
  answers.push_back(PromptResponse{PromptResponse::KeyboardInteractive{std::move(responses)}});
  answers.push_back(PromptResponse{PromptResponse::KeyboardInteractive{}});
  answers.push_back(PromptResponse{PromptResponse::Conflict{ConflictAction::OverwriteIfNewer, true}});
  for (const PromptResponse& answer : answers) {
    const std::string text = json::to_json(answer);
    auto back = json::from_request<PromptResponse>(*json::parse_request(text));
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_EQ(*back, answer) << text;
    auto from_text = json::from_text<PromptResponse>(text);
    ASSERT_TRUE(from_text) << text;
    EXPECT_EQ(*from_text, answer) << text;
  }
  EXPECT_EQ(json::to_json(answers[5]), R"({"kind":"conflict","action":"overwriteIfNewer","applyToAll":true})");
}

TEST(PromptResponseMeaning, EachOperationReadsItsOwnKind) {
  auto read = [](std::string_view text) {
    return std::move(*json::from_request<PromptResponse>(*json::parse_request(text)));
  };
  EXPECT_TRUE(read(R"({"kind":"hostKey","accept":true})").accepts_host_key());
  EXPECT_FALSE(read(R"({"kind":"hostKey","accept":false})").accepts_host_key());
  EXPECT_FALSE(read(R"({"kind":"secret","value":"x"})").accepts_host_key());

  const PromptResponse password = read(R"({"kind":"secret","value":""})");
  ASSERT_NE(password.secret(), nullptr);
  EXPECT_TRUE(password.secret()->empty());  // an empty text is a value, not a refusal
  EXPECT_EQ(read(R"({"kind":"secret"})").secret(), nullptr);
  // An answer of another kind refuses whatever was asked.
  EXPECT_EQ(read(R"({"kind":"conflict","action":"skip","applyToAll":false})").secret(), nullptr);

  const PromptResponse answers = read(R"({"kind":"keyboardInteractive","responses":["a","b"]})");
  ASSERT_NE(answers.keyboard_answers(), nullptr);
  EXPECT_EQ(answers.keyboard_answers()->size(), 2u);
  EXPECT_EQ((*answers.keyboard_answers())[1].view(), "b");
  EXPECT_EQ(read(R"({"kind":"keyboardInteractive","responses":null})").keyboard_answers(), nullptr);

  EXPECT_EQ(read(R"({"kind":"conflict","action":"rename","applyToAll":true})").conflict_choice(),
            (ConflictChoice{ConflictAction::Rename, true}));
  EXPECT_EQ(read(R"({"kind":"hostKey","accept":true})").conflict_choice(),
            (ConflictChoice{ConflictAction::Cancel, false}));
}

}  // namespace
}  // namespace qor
