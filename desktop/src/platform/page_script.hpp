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

// One channel message as a batch carries it: bytes, or a JSON text.
struct ChannelMessageView {
  std::uint64_t channel_id = 0;
  std::uint64_t sequence = 0;
  bool json = false;
  std::string_view payload;
};

// Delivers several messages, of one channel or several, in one script: each
// evaluation costs the page far more than the bytes it carries. The bytes of
// all byte messages travel as one base64 text that the page decodes once;
// each message names its channel, its number and either its length within
// those bytes or its JSON text.
std::string channel_batch_script(std::span<const ChannelMessageView> messages);

// Tells the page that the program will not send on this channel again.
std::string channel_close_script(std::uint64_t channel_id, std::uint64_t sequence);

}  // namespace qor::desktop
