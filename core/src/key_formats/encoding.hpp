#pragma once

// Text encodings of key material (internal to the key code).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/base64.hpp"
#include "qor/base/secret.hpp"

namespace qor::keys_detail {

inline std::string base64_encode(std::span<const std::uint8_t> bytes, bool padded = true) {
  return qor::base64_encode(bytes, padded ? Base64Padding::Padded : Base64Padding::Unpadded);
}
// Standard base64 with its padding; white space between the characters is
// skipped. None for anything else. The bytes go into a wiping buffer: they
// are often a private key.
inline std::optional<SecretBuffer> base64_decode(std::string_view text) {
  auto bytes = base64_decode_wrapped(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);
std::string hex_encode(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> bytes_of(const SecretBuffer& buffer) {
  return {reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()};
}
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// libsodium's one-time set-up, safe to call from any thread any number of
// times.
void ensure_sodium();

}  // namespace qor::keys_detail
