#pragma once

// Line and word splitting shared by the readers of the OpenSSH client's
// files. White space is Unicode's White_Space, as the trimming of a line.

#include <cstddef>
#include <string_view>
#include <vector>

namespace qor::hostimport_detail {

// The lines of a text, split at "\n"; a trailing "\r" goes with the
// trimming the readers do anyway.
std::vector<std::string_view> split_lines(std::string_view text);

// The offset of the first white-space character at or after `from`, or
// npos. Invalid UTF-8 counts as text, never as white space.
std::size_t find_white_space(std::string_view text, std::size_t from = 0);

// The non-empty pieces of a text between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text after a UTF-8 byte-order mark, which Windows editors put before
// the first line; the text itself when it has none.
constexpr std::string_view skip_byte_order_mark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// A host pattern rather than a host: it holds "*", "?" or "!".
bool is_wildcard_pattern(std::string_view piece);

}  // namespace qor::hostimport_detail

#include <string>

namespace qor::hostimport_detail {

// Bytes of the Windows single-byte code page as UTF-8. The five bytes the
// code page leaves undefined stand for the C1 controls of the same value,
// so no byte is ever lost.
std::string windows_1252_to_utf8(std::string_view bytes);

// UTF-16 code units (the byte order given) as UTF-8, each unpaired
// surrogate as U+FFFD; an odd last byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);

}  // namespace qor::hostimport_detail
