#include "qor/base/text.hpp"

#include "qor/base/display_text.hpp"
#include "qor/base/server_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace qor {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Ill-formed sequences are passed over by their maximal invalid subpart, as
// the Unicode standard recommends for replacement.
char32_t next_utf8_char(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      i += k;
      return kReplacement;
    }
    const std::uint8_t b = byte(i + k);
    const bool in_range = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) {
      i += k;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += length;
  return c;
}

namespace {

// Whether the character at `i` is well-formed, without decoding twice.
bool next_is_valid(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  const char32_t c = next_utf8_char(text, i);
  return c != kReplacement || (i - start == 3 && static_cast<std::uint8_t>(text[start]) == 0xEF);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), length, static_cast<UChar32>(c));
  out.append(buf, static_cast<std::size_t>(length));
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_utf8_char(text, i);
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string to_utf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

using CaseMapping = std::int32_t (*)(UChar*, std::int32_t, const UChar*, std::int32_t, const char*, UErrorCode*);

// Root locale: the mappings must not change with the user's language
// (a Turkish locale would map "i" to a dotted capital I).
std::string map_case(std::string_view text, CaseMapping mapping) {
  // ICU measures in 32-bit lengths; nothing this program maps comes near.
  if (text.size() > (std::size_t{1} << 30)) return from_utf8_lossy(text);
  const std::u16string source = to_utf16(text);
  std::u16string target(source.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        mapping(reinterpret_cast<UChar*>(target.data()), static_cast<std::int32_t>(target.size()),
                reinterpret_cast<const UChar*>(source.data()), static_cast<std::int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      target.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return from_utf8_lossy(text);
    target.resize(static_cast<std::size_t>(length));
    return to_utf8(target);
  }
  return from_utf8_lossy(text);
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_utf8_char(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_utf8_char(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    next_utf8_char(text, i);
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_utf8_char(text, i);
  return text.substr(0, i);
}

std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  next_utf8_char(text, i);
  return to_upper(text.substr(0, i)) + std::string(text.substr(i));
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_control_char(std::string_view text) {
  if (!is_valid_utf8(text)) return true;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_utf8_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Plain ASCII, most of what is stored, eight bytes at a time.
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < bytes.size()) {
    if (!next_is_valid(bytes, i)) return false;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) append_utf8(out, next_utf8_char(bytes, i));
  return out;
}

namespace {

bool hidden_in_display(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

namespace {

enum class HiddenChars : unsigned char { LeftOut, Escaped };

std::string display_text(std::string_view bytes, std::size_t max_chars, HiddenChars hidden) {
  std::string out;
  out.reserve(std::min(bytes.size(), max_chars * 4));
  // Where each piece kept so far ends, and the characters up to there: a
  // cut takes back whole pieces, so an escape is never left half-written.
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  std::size_t kept = 0;
  std::size_t i = 0;
  std::string piece;
  while (i < bytes.size()) {
    const char32_t c = next_utf8_char(bytes, i);
    piece.clear();
    std::size_t width = 1;
    if (hidden_in_display(c)) {
      if (hidden == HiddenChars::LeftOut) continue;
      char escaped[16];
      const int length = std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
      piece.assign(escaped, static_cast<std::size_t>(length));
      width = piece.size();
    } else {
      append_utf8(piece, c);
    }
    if (kept + width > max_chars) {
      // Cut: what was kept gives way until the ellipsis fits.
      if (max_chars == 0) return {};
      while (!ends.empty() && ends.back().second + 1 > max_chars) ends.pop_back();
      out.resize(ends.empty() ? 0 : ends.back().first);
      out += "\u2026";
      return out;
    }
    out += piece;
    kept += width;
    ends.emplace_back(out.size(), kept);
  }
  return out;
}

}  // namespace

std::string displayable_text(std::string_view bytes, std::size_t max_chars) {
  return display_text(bytes, max_chars, HiddenChars::LeftOut);
}

std::string escaped_display_text(std::string_view bytes, std::size_t max_chars) {
  return display_text(bytes, max_chars, HiddenChars::Escaped);
}

std::string cut_server_text(std::string_view text) {
  if (text.size() <= kMaxServerTextBytes) return std::string(text);
  constexpr std::string_view kEllipsis = "\u2026";
  // Cut in front of the character the last byte kept would split; a UTF-8
  // character is at most 4 bytes, so at most 3 steps back.
  std::size_t end = kMaxServerTextBytes - kEllipsis.size();
  for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) --end;
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace qor
