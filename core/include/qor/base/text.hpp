#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode text helpers on UTF-8 strings. Invalid UTF-8 never fails them:
// each invalid sequence counts as, or becomes, one U+FFFD.
namespace qor {

// Removes leading and trailing characters with the Unicode White_Space
// property (blanks, tabs, line breaks, no-break and other spaces).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
bool is_white_space(char32_t c);

// Number of Unicode scalar values ("characters"), not bytes.
std::size_t char_count(std::string_view text);
// The first `count` characters (the whole text when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

// Full, locale-independent case mappings: "ß" upper-cases to "SS".
std::string to_upper(std::string_view text);
// Lower-casing for keys that are matched without regard to case.
std::string to_lower(std::string_view text);
// The first character replaced by its upper-case mapping (which may be
// longer than one character), the rest unchanged.
std::string upper_first(std::string_view text);

// Equal when they differ only in the case of ASCII letters.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
// ASCII letters lower-cased, every other byte unchanged: for the words of
// configuration files and tools' output, which are ASCII whatever the
// locale.
std::string ascii_lower(std::string_view text);

// Decodes the character that starts at byte `i` and moves `i` past it. An
// ill-formed sequence gives U+FFFD and is passed over by its maximal
// invalid part, so a walk always advances. `i` must be inside the text.
char32_t next_utf8_char(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view bytes);
// True when the text holds a control character (U+0000 to U+001F, U+007F,
// U+0080 to U+009F) or bytes that are not UTF-8. A terminal acts on these
// wherever they appear, and C libraries end a name at a NUL, so names,
// addresses and anything typed into a shell refuse them.
bool has_control_char(std::string_view text);
// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);
// A text from a host (a certificate's subject, a unit's name, a mount
// point) as it may be shown: invalid bytes replaced by U+FFFD; control
// characters (U+0000 to U+001F, U+007F to U+009F) and the marks and
// overrides that turn the direction of text around (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) left out, since the first
// drive a terminal and the second make a name read as another; and at most
// `max_chars` characters kept, the last of them "…" when it was cut.
std::string displayable_text(std::string_view bytes, std::size_t max_chars);

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text without the carriage returns and line feeds at its end; nothing
// else is removed.
constexpr std::string_view strip_trailing_line_breaks(std::string_view text) noexcept {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// "%" and two hexadecimal digits become that byte; a "%" not followed by
// two digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qor
