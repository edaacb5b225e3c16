#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/keys/key_records.hpp"

namespace qor {
namespace {

template <class T = GenerateKeyInput>
std::string read(std::string_view text) {
  auto value = json::parse_request(text);
  if (!value) return "parse " + value.error().text();
  auto input = json::from_request<T>(*value);
  return input ? "ok" : input.error().text();
}

TEST(GenerateKeyInputJson, KeyTypesAndTheOptionalComment) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"label":"k","keyType":"ed25519"})", "ok"},
      {R"({"label":"k"})", "missing field `keyType`"},
      {R"({"label":"k","keyType":{"rsa":null}})", "ok"},
      {R"({"label":"k","keyType":{"rsa":{}}})", "ok"},
      {R"({"label":"k","keyType":{"rsa":null,"ed25519":null}})", "invalid value: map, expected map with a single key"},
      {R"({"label":"k","keyType":"RSA"})", "unknown variant `RSA`, expected `ed25519` or `rsa`"},
      {R"({"label":"k","keyType":1})", "invalid type: integer `1`, expected string or map"},
      {R"(["k","rsa",null])", "ok"},
      {R"(["k","rsa"])", "invalid length 2, expected struct GenerateKeyInput with 3 elements"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read(text), expected);
  }
  auto input = json::from_request<GenerateKeyInput>(*json::parse_request(R"({"label":"k","keyType":{"rsa":{}}})"));
  EXPECT_EQ(input->key_type, KeyType::Rsa);
  EXPECT_EQ(input->comment, std::nullopt);
}

constexpr const char* kHost = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
constexpr const char* kOther = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

std::string with_ids(std::string text) {
  for (auto [from, to] : {std::pair{"H", kHost}, std::pair{"O", kOther}}) {
    for (std::size_t at = text.find(std::string("@") + from + "@"); at != std::string::npos;
         at = text.find(std::string("@") + from + "@")) {
      text.replace(at, 3, to);
    }
  }
  return text;
}

TEST(KeyOperationInputsJson, ReadingRules) {
  using Reader = std::string (*)(std::string_view);
  struct Case {
    Reader reader;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {&read<KeyTarget>, R"(["@H@"])", "ok"},
      {&read<KeyTarget>, R"({"accountId":"@O@"})", "missing field `hostId`"},
      {&read<KeyTarget>, R"({"hostId":"@H@","hostName":"web"})", "ok"},
      {&read<KeyTarget>, R"(["@H@","@O@","x"])", "invalid length 3, expected 2 elements in sequence"},
      {&read<DeployKeyInput>, R"({"operationId":"@O@","credentialId":"@O@","targets":[]})", "ok"},
      {&read<DeployKeyInput>, R"({"operationId":"@O@","credentialId":"@O@"})", "missing field `targets`"},
      {&read<DeployKeyInput>, R"(["@O@","@O@",[]])", "invalid length 3, expected struct DeployKeyInput with 4 elements"},
      {&read<DeployKeyInput>, R"(["@O@","@O@",[],null,1])", "invalid length 5, expected 4 elements in sequence"},
      {&read<DeployKeyInput>, R"("deploy")", "invalid type: string \"deploy\", expected struct DeployKeyInput"},
      {&read<RotateKeyInput>, R"(["@O@","@O@"])", "invalid length 2, expected struct RotateKeyInput with 3 elements"},
      {&read<PasswordLoginInput>, R"({"hostId":"@H@"})", "missing field `enabled`"},
      {&read<PasswordLoginInput>, R"({"hostId":"@H@","enabled":false})", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.reader(with_ids(c.text)), c.expected);
  }
  auto target = json::from_request<KeyTarget>(*json::parse_request(with_ids(R"(["@H@"])")));
  EXPECT_EQ(target->account_id, std::nullopt);
  auto deploy = json::from_request<DeployKeyInput>(
      *json::parse_request(with_ids(R"({"operationId":"@O@","credentialId":"@O@","targets":[]})")));
  EXPECT_TRUE(deploy->targets.empty());
  EXPECT_EQ(deploy->origin, std::nullopt);
}

TEST(KeyOperationJson, EveryKeyWrittenWithNullsForAbsentValues) {
  KeyHostResult own{*Uuid::parse(kHost), "web", std::nullopt, std::nullopt, "root", KeyHostState::AlreadyPresent,
                    std::nullopt};
  KeyOperation operation{*Uuid::parse(kOther), KeyOperationKind::Deploy, *Uuid::parse(kOther), std::nullopt, {own}};
  EXPECT_EQ(json::to_json(operation),
            with_ids(R"({"operationId":"@O@","kind":"deploy","credentialId":"@O@","oldCredentialId":null,)"
                     R"("results":[{"hostId":"@H@","hostName":"web","accountId":null,"accountLabel":null,)"
                     R"("username":"root","status":"alreadyPresent","message":null}]})"));
  const std::string progress = json::to_json(KeyOperationProgress{*Uuid::parse(kOther), own});
  EXPECT_TRUE(progress.starts_with(with_ids(R"({"operationId":"@O@","result":{"hostId":"@H@")"))) << progress;
}

}  // namespace
}  // namespace qor
