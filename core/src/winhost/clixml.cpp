#include "qor/winhost/clixml.hpp"

#include <optional>

#include "qor/base/text.hpp"

namespace qor {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

void put_code_unit(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// "_xHHHH_": the four characters as a UTF-16 code unit; a "+" may stand for
// the first digit, as .NET's hexadecimal parser allows a sign.
std::optional<unsigned> escape_value(std::string_view text, std::size_t at) {
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[at + 2 + i];
    if (i == 0 && c == '+') continue;
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

std::string decode_fragment(std::string_view fragment) {
  std::string text(fragment);
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  // Last, so that an escaped entity stays an entity.
  replace_all(text, "&amp;", "&");
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '_') {
      if (auto value = escape_value(text, i)) {
        // CR goes (the LF after it stays); a lone surrogate cannot be written.
        if (*value != 0x000D && (*value < 0xD800 || *value > 0xDFFF)) put_code_unit(out, *value);
        i += 7;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::string parse_clixml_errors(std::string_view text) {
  constexpr std::string_view kMarker = "#< CLIXML";
  constexpr std::string_view kOpen = "<S S=\"Error\">";
  constexpr std::string_view kClose = "</S>";
  const auto marker = text.find(kMarker);
  if (marker == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, marker));
  std::size_t at = marker;
  for (;;) {
    const auto open = text.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const auto start = open + kOpen.size();
    const auto close = text.find(kClose, start);
    if (close == std::string_view::npos) break;
    out += decode_fragment(text.substr(start, close - start));
    at = close + kClose.size();
  }
  return out;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace qor
