// The request decoder over arbitrary bytes: any text the page could send as
// the `api` argument decodes to a command or to a failure text, never a
// crash, and a failure text always comes out as one JSON string.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qor/api/command.hpp"
#include "qor/json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = qor::json::parse_request(text);
  if (!request) return 0;
  auto decoded = qor::api::decode_api_request(*request);
  if (decoded) return 0;
  // The failure travels to the page as a JSON string; it must read back.
  auto written = qor::json::to_string(qor::json::Value(qor::api::decode_failure_text(decoded.error())));
  auto back = qor::json::parse_document(written);
  if (!back || !back->is_string()) std::abort();
  return 0;
}
