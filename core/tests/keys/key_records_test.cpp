#include <gtest/gtest.h>

#include <string>

#include "qor/json/value.hpp"
#include "qor/keys/key_records.hpp"

namespace qor {
namespace {

std::string read(std::string_view text) {
  auto value = json::parse_request(text);
  if (!value) return "parse " + value.error().text();
  auto input = json::from_request<GenerateKeyInput>(*value);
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

}  // namespace
}  // namespace qor
