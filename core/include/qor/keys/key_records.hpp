#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// What to generate: an Ed25519 key pair or a 4096-bit RSA key pair. (The
// `keyType` of a stored credential is the SSH type name, another value.)
enum class KeyType : std::uint8_t { Ed25519, Rsa };

constexpr auto json_enum_names(KeyType) { return std::array<std::string_view, 2>{"ed25519", "rsa"}; }

// The input of generateKey.
struct GenerateKeyInput {
  std::string label;
  KeyType key_type = KeyType::Ed25519;
  std::optional<std::string> comment;  // none or blank: the operation picks one

  static constexpr auto json_fields() {
    using G = GenerateKeyInput;
    return json::record("GenerateKeyInput", json::field("label", &G::label), json::field("keyType", &G::key_type),
                        json::field("comment", &G::comment));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::GenerateKeyInput>;
