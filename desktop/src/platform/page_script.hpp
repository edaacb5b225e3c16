#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qor::desktop {

// Builders of the scripts the program runs in a page. Everything reaches the
// page through the one dispatcher function the bridge installs; values are
// passed as string literals that the bridge parses, so no text from the
// engine is ever evaluated as code.

// A double-quoted JavaScript string literal of UTF-8 text. Bytes that are not
// UTF-8 become U+FFFD.
std::string js_string_literal(std::string_view text);

// Delivers event `name` with the JSON text `payload_json` to the page's
// listeners.
std::string event_script(std::string_view name, std::string_view payload_json);

// Delivers message `sequence` of channel `channel_id`: bytes (sent as
// base64) or a JSON value.
std::string channel_bytes_script(std::uint64_t channel_id, std::uint64_t sequence,
                                 std::span<const std::uint8_t> bytes);
std::string channel_json_script(std::uint64_t channel_id, std::uint64_t sequence, std::string_view json);

// Tells the page that the program will not send on this channel again.
std::string channel_close_script(std::uint64_t channel_id, std::uint64_t sequence);

}  // namespace qor::desktop
