#include "import_text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "qor/base/text.hpp"

namespace qor::hostimport_detail {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::size_t find_white_space(std::string_view text, std::size_t from) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t i = static_cast<std::int64_t>(from);
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) return static_cast<std::size_t>(start);
  }
  return std::string_view::npos;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::string_view rest = trim_white_space(text); !rest.empty();) {
    const std::size_t end = find_white_space(rest);
    pieces.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest = trim_white_space_start(rest.substr(end));
  }
  return pieces;
}

bool is_wildcard_pattern(std::string_view piece) { return piece.find_first_of("*?!") != std::string_view::npos; }

}  // namespace qor::hostimport_detail
