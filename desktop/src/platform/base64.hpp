#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::desktop {

// Standard alphabet with "=" padding: byte payloads travel to the page as
// JavaScript strings.
std::string base64_encode(std::span<const std::uint8_t> bytes);
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

// Strict: only the standard alphabet, a length that is a multiple of four and
// padding only at the end. Anything else is refused rather than guessed at.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qor::desktop
