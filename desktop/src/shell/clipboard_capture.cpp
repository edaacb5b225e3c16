#include "shell/clipboard_capture.hpp"

#include <algorithm>

#include "qor/api/command.hpp"
#include "qor/base/text.hpp"
#include "qor/dispatch/dispatch.hpp"
#include "qor/json/value.hpp"

namespace qor::desktop {

bool clipboard_may_be_read(std::span<const std::string> targets) {
  return std::none_of(targets.begin(), targets.end(), [](const std::string& t) { return t == kPasswordManagerHint; });
}

std::optional<std::string> clip_text_to_capture(std::string_view copied) {
  std::string text = from_utf8_lossy(copied.substr(0, copied.find('\0')));
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    const std::size_t needed = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    if (units + needed > kClipReadLimitUtf16) break;
    units += needed;
    end += length;
  }
  text.resize(std::min(end, text.size()));
  if (trim_white_space(text).empty()) return std::nullopt;
  return text;
}

asio::awaitable<void> clipboard_capture_task(Core core, std::string text) {
  json::Value::Object command;
  command.emplace_back("cmd", json::Value("captureClip"));
  command.emplace_back("text", json::Value(text));
  command.emplace_back("source", json::Value("external"));
  command.emplace_back("hostId", json::Value(nullptr));
  json::Value::Object envelope;
  envelope.emplace_back("user", json::Value("local"));
  envelope.emplace_back("command", json::Value(std::move(command)));
  auto request = api::decode_api_request(json::Value(std::move(envelope)));
  if (!request) co_return;
  co_await dispatch(std::move(core), std::move(*request));
}

}  // namespace qor::desktop
