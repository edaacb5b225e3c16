// The qor-api tool's own protocol: ids echoed whatever their JSON type,
// decode failures as plain text, lines that are not JSON, requests answered
// out of order when an earlier one is slow, and the orderly end on end of
// input.

#include <gtest/gtest.h>

#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class ToolProtocol : public ToolTest {};

const std::string kDecodeFailure = "invalid args `request` for command `api`: ";

TEST_F(ToolProtocol, RequestsThatDoNotDecodeGetTheFailureTextAndChangeNothing) {
  struct Case {
    std::string line;
    json reply;  // the whole reply line
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"command":{"cmd":"vaultInitialize","password":5}})",
       {{"id", 1}, {"reply", kDecodeFailure + "invalid type: integer `5`, expected a string"}}},
      {R"({"id":"text \"id\"","command":"vaultStatus"})",
       {{"id", "text \"id\""},
        {"reply", kDecodeFailure + "invalid type: string \"vaultStatus\", expected internally tagged enum Command"}}},
      {R"({"id":{"nested":[1,2.5,null]},"command":{"cmd":"deleteGroup","id":"00000000-0000-4000-8000-000000000001"}})",
       {{"id", {{"nested", {1, 2.5, nullptr}}}}, {"reply", kDecodeFailure + "missing field `recursive`"}}},
      {R"({"id":[7],"command":{"cmd":"moveNode","node":{"kind":"host","id":"00000000-0000-4000-8000-000000000001"},"index":-1}})",
       {{"id", {7}}, {"reply", kDecodeFailure + "invalid value: integer `-1`, expected u32"}}},
      {R"({"id":null,"command":{"cmd":7}})",
       {{"id", nullptr}, {"reply", kDecodeFailure + "invalid type: integer `7`, expected variant identifier"}}},
      {R"({"id":-3})", {{"id", -3}, {"reply", kDecodeFailure + "missing field `command`"}}},
      // JSON that is no request object has no id and no command.
      {R"(42)", {{"id", nullptr}, {"reply", kDecodeFailure + "missing field `command`"}}},
      // A repeated key counts with its last value.
      {R"({"id":1,"id":2,"command":{"cmd":"vaultLock"},"command":{"cmd":"vaultSetPassword","current":1}})",
       {{"id", 2}, {"reply", kDecodeFailure + "invalid type: integer `1`, expected a string"}}},
  };

  auto api = start();
  ASSERT_TRUE(api);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    api->process().send(c.line);
    auto line = api->process().next_line();
    ASSERT_TRUE(line) << api->process().error_text();
    EXPECT_EQ(json::parse(*line), c.reply);
  }

  // An unknown method's failure lists every method name in order.
  api->process().send(R"({"id":"case","command":{"cmd":"VaultStatus"}})");
  auto line = api->process().next_line();
  ASSERT_TRUE(line);
  const std::string text = json::parse(*line)["reply"];
  EXPECT_EQ(text.rfind(kDecodeFailure + "unknown variant `VaultStatus`, expected one of `vaultStatus`, "
                                        "`vaultInitialize`, `vaultUnlock`, ",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with(", `vaultKeystore`, `fsReadLink`")) << text;

  // None of them reached the engine: no vault was made, nothing published.
  Names names;
  run_steps(*api, {{R"({"cmd":"vaultStatus"})", reply("vaultStatus"), {},
                    [](const json& value, Names&) { EXPECT_EQ(value, json({{"state", "uninitialized"}})); }}},
            names);
  api->finish();
}

TEST_F(ToolProtocol, LinesThatAreNotJsonAreAnsweredWithoutAnIdAndTheToolGoesOn) {
  auto api = start();
  ASSERT_TRUE(api);
  for (const std::string line : {"hello", R"({"id":1,"command":)", R"({"id":1} trailing)", "\x01\x02"}) {
    SCOPED_TRACE(line);
    api->process().send(line);
    auto answer = api->process().next_line();
    ASSERT_TRUE(answer);
    const json parsed = json::parse(*answer);
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_TRUE(parsed["id"].is_null());
    ASSERT_TRUE(parsed["reply"].is_string()) << *answer;
    EXPECT_TRUE(parsed["reply"].get<std::string>().starts_with("the line is not JSON: ")) << *answer;
  }
  Names names;
  run_steps(*api, {{R"({"cmd":"vaultStatus"})", reply("vaultStatus")}}, names);
  api->finish();
}

// A request waiting on the blocking pool (the unlock's key derivation) does
// not hold back the line after it, and the end of input waits for it: the
// reply to the later request comes first, then the unlock's event, then the
// unlock's reply, then the tool exits.
TEST_F(ToolProtocol, ASlowRequestDoesNotHoldBackTheNextAndEndOfInputWaitsForIt) {
  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  run_steps(*api,
            {{R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
             {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}}},
            names);

  api->process().send(R"({"id":"unlock","command":{"cmd":"vaultUnlock","password":"correct horse battery"}})");
  api->process().send(R"({"id":"status","command":{"cmd":"vaultStatus"}})");
  api->process().close_input();

  std::vector<json> lines;
  while (auto line = api->process().next_line()) lines.push_back(json::parse(*line));
  const json unlocked = {{"state", "unlocked"}, {"passwordSet", true}};
  EXPECT_EQ(lines, (std::vector<json>{
                       {{"id", "status"},
                        {"reply", {{"kind", "vaultStatus"}, {"value", {{"state", "locked"}, {"passwordRequired", true}}}}}},
                       {{"event", "vaultChanged"}, {"data", unlocked}},
                       {{"id", "unlock"}, {"reply", {{"kind", "vaultStatus"}, {"value", unlocked}}}},
                   }));
  EXPECT_EQ(api->process().wait_exit(), 0) << api->process().error_text();
}

TEST_F(ToolProtocol, EmptyInputEndsAtOnceWithNothingPrinted) {
  auto api = start();
  ASSERT_TRUE(api);
  api->finish();
  // Starting the engine made the data folder the environment names.
  EXPECT_TRUE(std::filesystem::is_directory(data_));
}

// One process owns a data folder at a time: a second tool on the folder
// refuses to start, and the first one is not disturbed.
TEST_F(ToolProtocol, ASecondToolOnTheSameDataFolderRefusesToStart) {
  auto first = start("first");
  ASSERT_TRUE(first);
  Names names;
  run_steps(*first, {{R"({"cmd":"vaultStatus"})", reply("vaultStatus")}}, names);

  auto second = start("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->process().next_line(), std::nullopt);
  EXPECT_EQ(second->process().wait_exit(), 1);
  EXPECT_NE(second->process().error_text(), "");

  run_steps(*first, {{R"({"cmd":"vaultStatus"})", reply("vaultStatus")}}, names);
  first->finish();
}

}  // namespace
}  // namespace qor::api_e2e
