#pragma once

// Turns text the user sends to a terminal into the exact bytes to type:
// line breaks become the carriage returns the Enter key sends, and a
// multi-line text goes in as one bracketed paste where the program allows
// it, so no line runs on its own before the user says so.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "qor/session/session_bytes.hpp"

namespace qor {

// The refusal for a multi-line paste into a terminal without bracketed
// paste.
inline constexpr std::string_view kMultiLinePasteRefused =
    "the program in this terminal does not accept a multi-line paste; send it with Run to type it line by line";

// The bytes for one terminal: `run` presses Enter after the text;
// `bracketed` tells whether the program there has bracketed paste on. Fails
// only with the refusal above.
tl::expected<SharedBytes, std::string> prepare_send_text(std::string_view text, bool run, bool bracketed);

}  // namespace qor
