#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qor/base/display_text.hpp"
#include "qor/base/server_text.hpp"
#include "qor/base/text.hpp"

namespace qor {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t\r\n"), "a b");
  // No-break space, ideographic space, line separator, next line.
  EXPECT_EQ(trim_white_space("\u00A0\u3000x\u2028\u0085"), "x");
  EXPECT_EQ(trim_white_space_start(" \u2003x "), "x ");
  EXPECT_EQ(trim_white_space_end(" x\u205F"), " x");
  // A zero-width space is not white space.
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

TEST(Text, CountsCharactersNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("é😀…"), 3u);
  EXPECT_EQ(char_count("a\xFF" "b"), 3u);
  EXPECT_EQ(first_chars("é😀…x", 2), "é😀");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
}

TEST(Text, CaseMappings) {
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("ǉ and ŉ"), "Ǉ AND ʼN");
  EXPECT_EQ(to_upper("istanbul"), "ISTANBUL");  // no dotted capital I, whatever the locale
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower("HeLLo Ä"), "hello ä");
  EXPECT_EQ(upper_first("ßa"), "SSa");
  EXPECT_EQ(upper_first("éa"), "Éa");
  EXPECT_EQ(upper_first("1a"), "1a");
  EXPECT_EQ(upper_first(""), "");
  EXPECT_EQ(upper_first("a\xFF"), "A\xFF");
}

TEST(Text, AsciiCaseInsensitiveComparison) {
  EXPECT_TRUE(eq_ignore_ascii_case("Host", "hOST"));
  EXPECT_FALSE(eq_ignore_ascii_case("Host", "Hosts"));
  EXPECT_FALSE(eq_ignore_ascii_case("É", "é"));
  EXPECT_TRUE(eq_ignore_ascii_case("", ""));
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
  struct Row {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Row> rows{
      {"plain", "plain"},
      {"é😀", "é😀"},
      {"a\xF0\x90\x80" "b", "a" + r + "b"},      // one truncated sequence
      {"\xC0\x80", r + r},                        // overlong lead, lone continuation
      {"\xED\xA0\x80", r + r + r},                // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
      {"\xE2\x82", r},                            // cut off at the end
      {"\xFF\xFE", r + r},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(from_utf8_lossy(row.bytes), row.text);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.bytes == row.text);
  }
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
  // Long plain runs are checked several bytes at a time: a bad byte or a
  // sequence cut off is found wherever it falls after them.
  const std::string plain = "abcdefghijklmnopq";
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    const std::string head = plain.substr(0, at);
    EXPECT_FALSE(is_valid_utf8(head + "\xFF" + plain)) << at;
    EXPECT_FALSE(is_valid_utf8(plain + head + "\xE2\x82")) << at;
    EXPECT_TRUE(is_valid_utf8(head + "é" + plain)) << at;
  }
}

TEST(Text, ControlCharactersAndBrokenBytesAreFound) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"/srv/my files/é😀", false},
      {std::string("localhost\0evil.example", 22), true},
      {"/tmp\x15rm -rf ~\r", true},  // Ctrl-U, then a carriage return
      {"a\x03" "b", true},
      {"tab\there", true},
      {"del\x7F", true},
      {"c1\u009b31m", true},  // U+009B, the one-byte CSI
      {"\xC2\xA0no-break space", false},
      {"raw\x9B", true},  // not UTF-8: a terminal may still read it as CSI
  };
  for (const auto& [text, found] : cases) EXPECT_EQ(has_control_char(text), found) << text;
}

// What a host names (a certificate's subject, a failed unit) reaches the
// page without anything that drives a terminal or turns text around, and
// never longer than the caller's limit.
TEST(Text, DisplayableTextDropsControlsAndDirectionOverridesAndCuts) {
  struct Row {
    std::string bytes;
    std::size_t max_chars;
    std::string shown;
  };
  const std::vector<Row> rows{
      {"www.example.com", 80, "www.example.com"},
      {"\x1b[31mred\x1b[0m\r\n", 80, "[31mred[0m"},
      {"evil\u202Egnp.exe", 80, "evilgnp.exe"},                   // RIGHT-TO-LEFT OVERRIDE
      {"\u2066a\u2069\u200Eb\u200F\u061C\u202Ac\u202C", 80, "abc"},  // isolates, marks, embeddings
      {"c1\u009B31m\x7F", 80, "c131m"},
      {"caf\xE9", 80, "caf\xEF\xBF\xBD"},
      {"h\xC3\xA9llo w\xC3\xB6rld", 5, "h\xC3\xA9ll\u2026"},  // counts characters, not bytes
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd\u2026"},
      {std::string(3065, 'S'), 200, std::string(199, 'S') + "\u2026"},
  };
  for (const Row& row : rows) EXPECT_EQ(displayable_text(row.bytes, row.max_chars), row.shown) << row.bytes;
}

// A server's text in an error is kept to 1024 bytes, cut between two
// UTF-8 characters however long the one at the cut is.
TEST(Text, ServerTextIsCutBetweenCharactersWithinItsLength) {
  const auto of = [](std::size_t count, std::string_view unit) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {of(1024, "a"), of(1024, "a")},
      {of(1025, "a"), of(1021, "a") + "\u2026"},
      {"a" + of(600, "\u00e9"), "a" + of(510, "\u00e9") + "\u2026"},
      {"ab" + of(600, "\u00e9"), "ab" + of(509, "\u00e9") + "\u2026"},
      {of(400, "\u20ac"), of(340, "\u20ac") + "\u2026"},
      {"ab" + of(300, "\U0001F600"), "ab" + of(254, "\U0001F600") + "\u2026"},
  };
  for (const auto& [text, kept] : rows) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(cut_server_text(text), kept);
    EXPECT_LE(cut_server_text(text).size(), 1024u);
    EXPECT_TRUE(is_valid_utf8(cut_server_text(text)));
  }
}

// Escaped, the same characters are shown as escapes that count as their
// length, and a cut never splits one.
TEST(Text, DisplayableTextEscapesWhatItWouldLeaveOut) {
  struct Row {
    std::string bytes;
    std::size_t max_chars;
    std::string shown;
  };
  const std::vector<Row> rows{
      {std::string("a\0b", 3), 80, "a\\u{0}b"},
      {"evil\u202Egnp.exe", 80, "evil\\u{202e}gnp.exe"},
      {"c1\u009B\x7F", 80, "c1\\u{9b}\\u{7f}"},
      {"ab\x01", 7, "ab\\u{1}"},          // exactly fits
      {"ab\x01" "c", 7, "ab\u2026"},           // the escape goes whole for the ellipsis
      {"abcdef\x01", 7, "abcdef\u2026"},
      {"\x01", 0, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(escaped_display_text(row.bytes, row.max_chars), row.shown) << row.bytes;
  }
}

TEST(Text, PercentDecodingLeavesBrokenEscapesAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/my%20files", "/srv/my files"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"caf%C3%A9", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace qor
