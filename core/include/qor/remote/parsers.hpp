#pragma once

// Small readers of text that hosts and users send back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qor/remote/remote_types.hpp"

namespace qor {

// The rest of the first line that, trimmed, starts with `prefix`, itself
// trimmed; empty when no line does.
std::string marker_value(std::string_view text, std::string_view prefix);

// A signed decimal number in text[start, end), or none when the stretch is
// out of range, cuts a character, or is not an optional sign and digits.
std::optional<std::int64_t> parse_i64_in_range(std::string_view text, std::size_t start, std::size_t end);

// A TCP port typed by the user (1 to 65535, white space around allowed).
tl::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// One line saying what a command printed: its error output if it holds
// anything visible, else its standard output; lines trimmed, blank ones
// dropped, joined with " / ", cut to 400 characters and "…".
std::string output_summary(const RemoteOutput& output);

}  // namespace qor
