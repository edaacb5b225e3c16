#include "qor/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/json/utf8.hpp"

namespace qor::json {
namespace {

// Lays out the shortest round-trip digits of a float: plain decimals while
// the point stays within `max_plain` digits (whole numbers get ".0"),
// small numbers with up to `zeros_after_point` zeros after "0.", an
// exponent otherwise ("1e20", "1.5e-7").
template <class F>
void append_shortest(std::string& out, F value, int max_plain, int zeros_after_point) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));  // "-1.2345e+02"
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - length;    // value = digits * 10^k
  if (k >= 0 && point <= max_plain) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= max_plain) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -zeros_after_point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_float(std::string& out, double value) { append_shortest(out, value, 16, 5); }

void append_float(std::string& out, float value) { append_shortest(out, value, 13, 6); }

namespace {

// Whether any of the eight bytes needs more than a copy: a control byte, a
// quote, a backslash or a byte above ASCII (checked as UTF-8 one by one).
bool needs_escape_check(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return ((word & kHigh) | below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    // Most texts are plain ASCII: skip eight such bytes at a time.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!needs_escape_check(word)) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const std::size_t length = utf8::sequence_length(text.substr(i));
      if (length != 0) {
        i += length;
        continue;
      }
      // A byte that starts no UTF-8 sequence (a file name from a host can be
      // any bytes) goes as the lone surrogate U+DC80 to U+DCFF: no UTF-8
      // text can hold one, so the escape never stands for another text, and
      // the reader turns it back into the byte, so a name comes back whole.
      out.append(text.data() + run, i - run);
      out += "\\udc";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      run = ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
        break;
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_value_) out_.push_back(',');
  if (layout_ == Layout::Indented) {
    out_.push_back('\n');
    out_.append(std::size_t{depth_} * 2, ' ');
  }
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  has_value_ = false;
}

void Writer::close(char bracket) {
  --depth_;
  if (layout_ == Layout::Indented && has_value_) {
    out_.push_back('\n');
    out_.append(std::size_t{depth_} * 2, ' ');
  }
  out_.push_back(bracket);
  has_value_ = true;
}

void Writer::key(std::string_view name) {
  if (has_value_) out_.push_back(',');
  if (layout_ == Layout::Indented) {
    out_.push_back('\n');
    out_.append(std::size_t{depth_} * 2, ' ');
  }
  append_escaped(out_, name);
  if (layout_ == Layout::Indented) {
    out_ += ": ";
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
  has_value_ = true;
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  has_value_ = true;
}

void Writer::integer(std::int64_t value) {
  before_value();
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  has_value_ = true;
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  has_value_ = true;
}

void Writer::number(double value) {
  before_value();
  if (std::isfinite(value)) {
    append_float(out_, value);
  } else {
    out_ += "null";
  }
  has_value_ = true;
}

void Writer::number(float value) {
  before_value();
  if (std::isfinite(value)) {
    append_float(out_, value);
  } else {
    out_ += "null";
  }
  has_value_ = true;
}

void Writer::string(std::string_view value) {
  before_value();
  append_escaped(out_, value);
  has_value_ = true;
}

}  // namespace qor::json
