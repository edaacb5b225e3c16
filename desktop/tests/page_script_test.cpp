#include <gtest/gtest.h>

#include <array>

#include "platform/page_script.hpp"

namespace qor::desktop {
namespace {

TEST(PageScriptTest, StringLiteralEscapes) {
  struct Case {
    std::string_view text;
    const char* literal;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
      {"line\nfeed\rtab\t", "\"line\\nfeed\\rtab\\t\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"nul\0byte"sv, "\"nul\\u0000byte\""},
      {"</script><!--", "\"\\u003c/script>\\u003c!--\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x94\x91", "\"caf\xC3\xA9 \xF0\x9F\x94\x91\""},
      // Bytes that are not UTF-8: a lone continuation byte, a truncated
      // sequence, an overlong form and an encoded surrogate.
      {"a\x80z", "\"a\\ufffdz\""},
      {"a\xE2\x80", "\"a\\ufffd\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.text), c.literal);
}

TEST(PageScriptTest, DispatcherCalls) {
  EXPECT_EQ(event_script("core://event", "{\"event\":\"x\",\"data\":\"</\"}"),
            "window.__qor_dispatch__(\"event\",\"core://event\",\"{\\\"event\\\":\\\"x\\\",\\\"data\\\":\\\"\\u003c/\\\"}\");");
  const std::array<std::uint8_t, 4> bytes = {1, 0, 255, 'A'};
  EXPECT_EQ(channel_bytes_script(7, 3, bytes), "window.__qor_dispatch__(\"bytes\",7,3,\"AQD/QQ==\");");
  EXPECT_EQ(channel_bytes_script(7, 0, {}), "window.__qor_dispatch__(\"bytes\",7,0,\"\");");
  EXPECT_EQ(channel_json_script(2, 9, "{\"downloaded\":1}"),
            "window.__qor_dispatch__(\"json\",2,9,\"{\\\"downloaded\\\":1}\");");
  EXPECT_EQ(channel_close_script(18446744073709551615u, 4),
            "window.__qor_dispatch__(\"close\",18446744073709551615,4);");
}

}  // namespace
}  // namespace qor::desktop
