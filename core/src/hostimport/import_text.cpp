#include "import_text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "qor/base/text.hpp"
#include "qor/hostimport/host_import.hpp"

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

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <memory>

namespace qor::hostimport_detail {
namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
  if (error) return;
  out.append(buffer, static_cast<std::size_t>(length));
}

bool undefined_in_1252(std::uint8_t byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::string windows_1252_to_utf8(std::string_view bytes) {
  // ICU's converter for the code page gives every defined byte; the
  // undefined ones are mapped here, so the converter's substitution never
  // decides what a byte becomes.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open("windows-1252", &status));
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<std::uint8_t>(byte);
    if (value < 0x80 || undefined_in_1252(value) || !converter || U_FAILURE(status)) {
      append_utf8(out, value);
      continue;
    }
    UChar unit[2] = {};
    UErrorCode one = U_ZERO_ERROR;
    const std::int32_t length = ucnv_toUChars(converter.get(), unit, 2, &byte, 1, &one);
    append_utf8(out, U_SUCCESS(one) && length >= 1 ? static_cast<UChar32>(unit[0]) : static_cast<UChar32>(value));
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  const std::size_t count = bytes.size() / 2;
  auto unit_at = [&](std::size_t i) -> std::uint16_t {
    const auto a = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto b = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    return little_endian ? static_cast<std::uint16_t>(a | (b << 8)) : static_cast<std::uint16_t>((a << 8) | b);
  };
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = unit_at(i);
    if (U16_IS_LEAD(unit) && i + 1 < count && U16_IS_TRAIL(unit_at(i + 1))) {
      append_utf8(out, U16_GET_SUPPLEMENTARY(unit, unit_at(i + 1)));
      ++i;
    } else if (U16_IS_SURROGATE(unit)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace qor::hostimport_detail

namespace qor {

std::string decode_import_text(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE")) return hostimport_detail::utf16_to_utf8(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) return hostimport_detail::utf16_to_utf8(bytes.substr(2), false);
  bytes = hostimport_detail::skip_byte_order_mark(bytes);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return hostimport_detail::windows_1252_to_utf8(bytes);
}

std::string import_digest(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
  return out;
}

}  // namespace qor
