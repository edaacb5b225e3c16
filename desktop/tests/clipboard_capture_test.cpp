#include "shell/clipboard_capture.hpp"

#include <gtest/gtest.h>

namespace qor::desktop {
namespace {

TEST(ClipboardCaptureTest, TextAsTheEngineGetsIt) {
  EXPECT_EQ(clip_text_to_capture("hello\n"), "hello\n");  // the engine trims line ends itself
  EXPECT_EQ(clip_text_to_capture("  two words "), "  two words ");
  EXPECT_EQ(clip_text_to_capture("   "), std::nullopt);
  EXPECT_EQ(clip_text_to_capture(" \t\r\n\xe3\x80\x80"), std::nullopt);
  EXPECT_EQ(clip_text_to_capture(""), std::nullopt);
  EXPECT_EQ(clip_text_to_capture(std::string_view("abc\0def", 7)), "abc");
  EXPECT_EQ(clip_text_to_capture(std::string_view("\0abc", 4)), std::nullopt);
  EXPECT_EQ(clip_text_to_capture("bad \xff byte"), "bad \xef\xbf\xbd byte");
}

TEST(ClipboardCaptureTest, LongTextIsCutOnACharacterBoundary) {
  const std::string two_million(2'000'000, 'x');
  EXPECT_EQ(clip_text_to_capture(two_million)->size(), kClipReadLimitUtf16);

  // Characters outside the BMP count twice; one that would cross the limit
  // is left out whole.
  const std::string emoji = "\xf0\x9f\x98\x80";
  std::string near(kClipReadLimitUtf16 - 1, 'a');
  EXPECT_EQ(clip_text_to_capture(near + emoji), near);
  std::string fits(kClipReadLimitUtf16 - 2, 'a');
  EXPECT_EQ(clip_text_to_capture(fits + emoji + "b"), fits + emoji);
  // Three-byte characters are one unit each.
  std::string cjk;
  for (std::size_t i = 0; i < kClipReadLimitUtf16 + 5; ++i) cjk += "\xe4\xb8\x80";
  EXPECT_EQ(clip_text_to_capture(cjk)->size(), kClipReadLimitUtf16 * 3);
}

TEST(ClipboardCaptureTest, PasswordManagerContentIsNotRead) {
  const std::vector<std::string> plain = {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8"};
  const std::vector<std::string> marked = {"UTF8_STRING", "x-kde-passwordManagerHint", "text/plain"};
  EXPECT_TRUE(clipboard_may_be_read(plain));
  EXPECT_FALSE(clipboard_may_be_read(marked));
}

}  // namespace
}  // namespace qor::desktop
