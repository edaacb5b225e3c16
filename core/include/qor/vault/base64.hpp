#pragma once

// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), the
// encoding of every binary value in the vault file. Decoding is strict: the
// padding must be canonical and the unused bits of the last character zero,
// so one byte sequence has exactly one text and a tampered text never
// decodes to the same bytes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/base/secret.hpp"

namespace qor {

std::string base64_encode(std::span<const std::byte> bytes);

// Fails with a description of the fault ("invalid base64 character '*' at
// offset 3", "invalid base64 length 5", ...). The output is a wiping buffer
// because decoded vault values are often key material.
tl::expected<SecretBuffer, std::string> base64_decode(std::string_view text);

}  // namespace qor
