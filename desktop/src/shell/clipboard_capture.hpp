#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor/engine/core.hpp"

namespace qor::desktop {

// Password managers mark what they copy with this clipboard type; such
// content is never looked at.
inline constexpr std::string_view kPasswordManagerHint = "x-kde-passwordManagerHint";

// At most this much of a copied text is read: 1 MiB of UTF-16, as the
// clipboard of other systems measures it.
inline constexpr std::size_t kClipReadLimitUtf16 = 524288;

// Whether content offered under these clipboard types may be read.
bool clipboard_may_be_read(std::span<const std::string> targets);

// The text to hand to the engine from a copied text: cut at its first NUL
// and after kClipReadLimitUtf16 UTF-16 code units, on a character boundary;
// nullopt when nothing but white space remains. Not trimmed otherwise.
std::optional<std::string> clip_text_to_capture(std::string_view copied);

// Offers the text to the engine's captureClip as a global clip from outside
// the program, straight to the dispatcher. The reply, or any failure (vault
// locked, capture switched off), is dropped: nothing is reported.
asio::awaitable<void> clipboard_capture_task(Core core, std::string text);

}  // namespace qor::desktop
