// Records tagged by a key, the way requests name their method: variants
// without fields, variants with fields, and tagged records inside them.
#include <gtest/gtest.h>

#include "qor/json/record_impl.hpp"
#include "qor/prompts/prompt_response.hpp"

namespace qor::json {
namespace {

struct Lock {
  friend bool operator==(const Lock&, const Lock&) = default;
  static constexpr auto json_fields() { return unit_variant<Lock>("Command", "vaultLock"); }
};

struct Rename {
  std::string name;
  std::uint32_t count;
  friend bool operator==(const Rename&, const Rename&) = default;
  static constexpr auto json_fields() {
    return variant_of("Command", "renameWorkspace", field("name", &Rename::name),
                      field("count", &Rename::count, defaulted));
  }
};

struct Respond {
  PromptResponse response;
  friend bool operator==(const Respond&, const Respond&) = default;
  static constexpr auto json_fields() { return variant_of("Command", "respondPrompt", field("response", &Respond::response)); }
};

struct Command {
  std::variant<Lock, Rename, Respond> cmd;
  friend bool operator==(const Command&, const Command&) = default;
  static constexpr auto json_fields() { return tagged("Command", "cmd", &Command::cmd); }
};

// Requests are parsed with the last of repeated keys kept and keys in byte
// order, and read as a document: the method name must be a name there.
std::string decode(std::string_view text) {
  auto value = parse(text, ParseOptions{Duplicates::LastWins, true});
  if (!value) return "parse " + value.error().text();
  auto command = from_document<Command>(*value);
  if (!command) return "err " + command.error().text();
  return "ok " + to_json(*command);
}

TEST(Tagged, VariantsWithAndWithoutFields) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"cmd":"vaultLock"})", R"(ok {"cmd":"vaultLock"})"},
      {R"({"cmd":"vaultLock","force":true})", R"(ok {"cmd":"vaultLock"})"},
      {R"(["vaultLock"])", R"(ok {"cmd":"vaultLock"})"},
      {R"(["vaultLock",1])", "err invalid length 1, expected 0 elements in sequence"},
      {R"({"cmd":"renameWorkspace","name":"a"})", R"(ok {"cmd":"renameWorkspace","name":"a","count":0})"},
      {R"(["renameWorkspace","a",3])", R"(ok {"cmd":"renameWorkspace","name":"a","count":3})"},
      {R"(["renameWorkspace"])", "err invalid length 0, expected struct variant Command::RenameWorkspace with 2 elements"},
      {R"(["renameWorkspace","a",3,4])", "err invalid length 3, expected 2 elements in sequence"},
      {R"({"cmd":"renameWorkspace","name":"a","name":"b"})", R"(ok {"cmd":"renameWorkspace","name":"b","count":0})"},
      {R"({"cmd":7})", "err invalid type: integer `7`, expected variant identifier"},
      {R"({"cmd":"VaultLock"})",
       "err unknown variant `VaultLock`, expected one of `vaultLock`, `renameWorkspace`, `respondPrompt`"},
      {R"([])", "err missing field `cmd`"},
      {R"("vaultLock")", R"(err invalid type: string "vaultLock", expected internally tagged enum Command)"},
      // Keys are visited in byte order: "count" fails before "name" would.
      {R"({"name":5,"cmd":"renameWorkspace","count":-1})", "err invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(decode(input), expected) << input;
}

TEST(Tagged, TaggedRecordsInsideAVariantFollowTheRequestRules) {
  // Inside a method's fields a tag may be an index and an enumeration's
  // one-key object may hold {}.
  EXPECT_EQ(decode(R"({"cmd":"respondPrompt","response":{"kind":0,"accept":true}})"),
            R"(ok {"cmd":"respondPrompt","response":{"kind":"hostKey","accept":true}})");
  EXPECT_EQ(decode(R"(["respondPrompt",[3,{"skip":{}},false]])"),
            R"(ok {"cmd":"respondPrompt","response":{"kind":"conflict","action":"skip","applyToAll":false}})");
  EXPECT_EQ(decode(R"({"cmd":"respondPrompt"})"), "err missing field `response`");
  // Read on its own from a document, the tag must be a name.
  auto alone = from_document<PromptResponse>(*parse_document(R"({"kind":0,"accept":true})"));
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().text(), "invalid type: integer `0`, expected variant identifier");
}

TEST(Tagged, WrittenCommandsReadBack) {
  std::vector<Command> commands;
  commands.push_back(Command{Lock{}});
  commands.push_back(Command{Rename{"x \"y\"", 9}});
  commands.push_back(Command{Respond{PromptResponse{PromptResponse::Secret{SecretBuffer("pw")}}}});
  for (const Command& command : commands) {
    const std::string text = to_json(command);
    auto back = from_request<Command>(*parse_request(text));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, command);
  }
  EXPECT_EQ(to_json(Command{Rename{"w", 2}}, Layout::Indented),
            "{\n  \"cmd\": \"renameWorkspace\",\n  \"name\": \"w\",\n  \"count\": 2\n}");
}

}  // namespace
}  // namespace qor::json
