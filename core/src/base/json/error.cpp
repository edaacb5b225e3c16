#include "qor/json/error.hpp"

#include <charconv>

#include "base/json/utf8.hpp"
#include "qor/json/writer.hpp"

namespace qor::json {

std::string Error::text() const {
  if (!has_position()) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

namespace errors {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace

Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return Error("duplicate field `" + std::string(key) + "`"); }

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + std::string(name) + "`, ";
  message += names.empty() ? "there are no variants" : "expected " + one_of(names);
  return Error(std::move(message));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> names) {
  std::string message = "unknown field `" + std::string(key) + "`, ";
  message += names.empty() ? "there are no fields" : "expected " + one_of(names);
  return Error(std::move(message));
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return Error("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(unsigned long long value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_signed(long long value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_float(double value) {
  std::string out = "floating point `";
  append_float(out, value);
  out += '`';
  return out;
}

// The text in double quotes, with quotes, backslashes and control
// characters escaped the way a program's debug output shows them.
std::string describe_string(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < value.size()) {
    const auto b = static_cast<unsigned char>(value[i]);
    std::uint32_t code = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      length = utf8::sequence_length(value.substr(i));
      if (length == 0) {
        out += "\\u{fffd}";
        ++i;
        continue;
      }
      code = b & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
    }
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
          out += "\\u{";
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned digit = (code >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
              out.push_back(kHex[digit]);
              started = true;
            }
          }
          out += '}';
        } else {
          out.append(value.data() + i, length);
        }
        break;
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string with_elements(std::string_view expecting, std::size_t count) {
  return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string variant_index_range(std::size_t count) { return "variant index 0 <= i < " + std::to_string(count); }

}  // namespace errors
}  // namespace qor::json
