#pragma once

// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding): the
// vault file, key files, known_hosts lines and byte payloads to the page.
// Decoding is strict: the padding must be canonical and the unused bits of
// the last character zero, so one byte sequence has exactly one text and a
// tampered text never decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/secret.hpp"

namespace qor {

enum class Base64Padding : bool { Padded, Unpadded };

std::string base64_encode(std::span<const std::byte> bytes, Base64Padding padding = Base64Padding::Padded);
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Padding padding = Base64Padding::Padded);
void base64_append(std::string& out, std::span<const std::uint8_t> bytes,
                   Base64Padding padding = Base64Padding::Padded);

// Fails with a description of the fault ("invalid base64 character '*' at
// offset 3", "invalid base64 length 5", ...). The output is a wiping buffer
// because decoded vault values are often key material.
tl::expected<SecretBuffer, std::string> base64_decode(std::string_view text);
// The same rules, into plain bytes: payloads that are not secret.
tl::expected<std::vector<std::uint8_t>, std::string> base64_decode_bytes(std::string_view text);
// As base64_decode, after dropping blanks, tabs and line ends anywhere in the
// text: the form of key files, which wrap their base64 lines.
tl::expected<SecretBuffer, std::string> base64_decode_wrapped(std::string_view text);

}  // namespace qor
