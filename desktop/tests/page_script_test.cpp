#include <gtest/gtest.h>

#include <vector>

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
  EXPECT_EQ(channel_close_script(18446744073709551615u, 4),
            "window.__qor_dispatch__(\"close\",18446744073709551615,4);");
}

// Byte messages of several channels share one base64 text, in message order,
// each message giving its length in it; a JSON message carries its text and
// takes nothing from the bytes.
TEST(PageScriptTest, BatchOfChannelMessages) {
  using namespace std::string_view_literals;
  struct Case {
    std::vector<ChannelMessageView> messages;
    const char* script;
  };
  const Case cases[] = {
      {{{7, 3, false, "\x01\x00\xff"sv}}, "window.__qor_dispatch__(\"batch\",[[7,3,3]],\"AQD/\");"},
      {{{7, 0, false, ""}}, "window.__qor_dispatch__(\"batch\",[[7,0,0]],\"\");"},
      {{{7, 3, false, "\x01\x00"sv},
        {2, 9, true, "{\"downloaded\":\"</\"}"},
        {7, 4, false, "\xff"
                      "A"sv},
        {7, 5, false, ""}},
       "window.__qor_dispatch__(\"batch\",[[7,3,2],[2,9,\"{\\\"downloaded\\\":\\\"\\u003c/\\\"}\"],[7,4,2],[7,5,0]],"
       "\"AQD/QQ==\");"},
      {{{18446744073709551615u, 1, false, "a"}},
       "window.__qor_dispatch__(\"batch\",[[18446744073709551615,1,1]],\"YQ==\");"},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_batch_script(c.messages), c.script);
}

}  // namespace
}  // namespace qor::desktop
