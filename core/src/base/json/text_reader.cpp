#include "qor/json/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/json/utf8.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/text.hpp"

namespace qor::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }


// Where the value of a number lies, in powers of ten, for telling an
// overflow from an underflow when the float conversion gives up.
long long decimal_magnitude(std::string_view number) noexcept {
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  long long integer_digits = 0;
  bool nonzero_seen = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++integer_digits;
  }
  long long magnitude = integer_digits;
  if (i < number.size() && number[i] == '.') {
    ++i;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      if (nonzero_seen) continue;
      if (number[i] != '0') {
        nonzero_seen = true;
        break;
      }
      --magnitude;
    }
    while (i < number.size() && is_digit(number[i])) ++i;
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    long long exponent = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

TextReader::~TextReader() { secure_wipe(scratch_); }

int TextReader::peek_token() noexcept {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

void TextReader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const noexcept {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  column = index - start_of_line;
}

Error TextReader::error_here(std::string message) const {
  Error error(std::move(message));
  std::size_t line = 0;
  std::size_t column = 0;
  position_of(pos_, line, column);
  error.set_position(line, column);
  return error;
}

Error TextReader::error_at_peek(std::string message) const {
  Error error(std::move(message));
  std::size_t line = 0;
  std::size_t column = 0;
  position_of(std::min(text_.size(), pos_ + 1), line, column);
  error.set_position(line, column);
  return error;
}

void TextReader::locate(Error& error) const {
  if (error.has_position()) return;
  std::size_t line = 0;
  std::size_t column = 0;
  position_of(pos_, line, column);
  error.set_position(line, column);
}

Status TextReader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail(error_at_peek("recursion limit exceeded"));
  }
  return {};
}

Status TextReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail(error_here(std::string(kEofValue)));
    if (text_[pos_++] != expected) return fail(error_here("expected ident"));
  }
  return {};
}

Status TextReader::parse_number(Number& out) {
  const std::size_t start = pos_;
  bool positive = true;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    ++pos_;
    positive = false;
  }
  return parse_number_tail(out, positive, start);
}

Status TextReader::parse_number_tail(Number& out, bool positive, std::size_t start) {
  const std::size_t size = text_.size();
  if (pos_ >= size) return fail(error_here(std::string(kEofValue)));
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // Only one leading zero.
    if (pos_ < size && is_digit(text_[pos_])) return fail(error_at_peek(std::string(kInvalidNumber)));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < size && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail(error_here(std::string(kInvalidNumber)));
  }

  bool is_float = overflow;
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    if (pos_ == digits) {
      return fail(error_at_peek(std::string(pos_ < size ? kInvalidNumber : kEofValue)));
    }
    is_float = true;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size) return fail(error_here(std::string(kEofValue)));
    if (!is_digit(text_[pos_++])) return fail(error_here(std::string(kInvalidNumber)));
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }

  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::Unsigned;
      out.u = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      // "-0" and integers below the signed range read as floats.
      out.kind = Number::Kind::Float;
      out.f = -static_cast<double>(significand);
    } else {
      out.kind = Number::Kind::Signed;
      out.i = static_cast<std::int64_t>(0 - significand);
    }
    return {};
  }

  const std::string_view number = text_.substr(start, pos_ - start);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(number) > 0) return fail(error_here("number out of range"));
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    return fail(error_here("number out of range"));
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return {};
}

Status TextReader::parse_escape() {
  if (pos_ >= text_.size()) return fail(error_here(std::string(kEofString)));
  const char c = text_[pos_++];
  switch (c) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error_here(std::string(kInvalidEscape)));
  }

  auto hex4 = [this](std::uint32_t& out) -> Status {
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      return fail(error_here(std::string(kEofString)));
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit_value(text_[pos_++]);
      if (digit < 0) return fail(error_here(std::string(kInvalidEscape)));
      out = (out << 4) | static_cast<std::uint32_t>(digit);
    }
    return {};
  };

  std::uint32_t code = 0;
  if (auto status = hex4(code); !status) return status;
  if (code >= 0xDC80 && code <= 0xDCFF) {
    // The writer's form of a byte that is not part of UTF-8: the byte again.
    scratch_.push_back(static_cast<char>(code - 0xDC00));
    return {};
  }
  if (code >= 0xDC00 && code <= 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
  if (code >= 0xD800 && code <= 0xDBFF) {
    for (const char expected : {'\\', 'u'}) {
      if (pos_ >= text_.size()) return fail(error_here(std::string(kEofString)));
      if (text_[pos_++] != expected) return fail(error_here("unexpected end of hex escape"));
    }
    std::uint32_t low = 0;
    if (auto status = hex4(low); !status) return status;
    if (low < 0xDC00 || low > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  utf8::append(scratch_, code);
  return {};
}

namespace {

// Room for `bytes` in the scratch string at once, the buffer it leaves
// wiped: strings read here are often secrets, and a string grown step by
// step gives back buffers that still hold its first part.
void reserve_wiped(std::string& scratch, std::size_t bytes) {
  if (scratch.capacity() >= bytes) return;
  std::string grown;
  grown.reserve(bytes);
  grown.assign(scratch);
  secure_wipe(scratch);
  scratch.swap(grown);
}

}  // namespace

Result<std::string_view> TextReader::parse_string_body() {
  scratch_.clear();
  bool copied = false;
  bool bad_utf8 = false;
  const std::size_t size = text_.size();
  for (;;) {
    std::size_t i = pos_;
    while (i < size) {
      const auto b = static_cast<unsigned char>(text_[i]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      if (b >= 0x80) {
        const std::size_t length = utf8::sequence_length(text_.substr(i));
        if (length == 0) {
          // Reported once the string has ended, like the reader does for
          // any string that is not UTF-8.
          bad_utf8 = true;
          ++i;
        } else {
          i += length;
        }
        continue;
      }
      ++i;
    }
    if (i >= size) {
      pos_ = size;
      return fail(error_here(std::string(kEofString)));
    }
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b == '"') {
      std::string_view result;
      if (!copied) {
        result = text_.substr(pos_, i - pos_);
      } else {
        scratch_.append(text_.data() + pos_, i - pos_);
        result = scratch_;
      }
      pos_ = i + 1;
      if (bad_utf8) return fail(error_here("invalid unicode code point"));
      return result;
    }
    if (b == '\\') {
      // Unescaped, the string is never longer than what is left of the text.
      if (!copied) reserve_wiped(scratch_, size - pos_);
      scratch_.append(text_.data() + pos_, i - pos_);
      copied = true;
      pos_ = i + 1;
      if (auto status = parse_escape(); !status) return fail(std::move(status.error()));
      continue;
    }
    pos_ = i + 1;
    return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Error TextReader::invalid_type(std::string_view expected) {
  const int c = peek_token();
  std::string found;
  switch (c) {
    case 'n':
      bump();
      if (auto status = parse_ident("ull"); !status) return std::move(status.error());
      found = errors::kNull;
      break;
    case 't':
      bump();
      if (auto status = parse_ident("rue"); !status) return std::move(status.error());
      found = errors::describe_bool(true);
      break;
    case 'f':
      bump();
      if (auto status = parse_ident("alse"); !status) return std::move(status.error());
      found = errors::describe_bool(false);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (auto status = parse_number(number); !status) return std::move(status.error());
      switch (number.kind) {
        case Number::Kind::Unsigned: found = errors::describe_unsigned(number.u); break;
        case Number::Kind::Signed: found = errors::describe_signed(number.i); break;
        case Number::Kind::Float: found = errors::describe_float(number.f); break;
      }
      break;
    }
    case '"': {
      bump();
      auto text = parse_string_body();
      if (!text) return std::move(text.error());
      found = errors::describe_string(*text);
      break;
    }
    case '[': found = errors::kSequence; break;
    case '{': found = errors::kMap; break;
    default: return error_at_peek(std::string(kExpectedValue));
  }
  Error error = errors::invalid_type(found, expected);
  locate(error);
  return error;
}

Status TextReader::read_bool(bool& out) {
  const int c = peek_token();
  if (c == 't' || c == 'f') {
    bump();
    out = c == 't';
    return parse_ident(out ? "rue" : "alse");
  }
  if (c < 0) return fail(error_at_peek(std::string(kEofValue)));
  return fail(invalid_type("a boolean"));
}

Status TextReader::read_number(Number& out, std::string_view expected) {
  const int c = peek_token();
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
  if (c < 0) return fail(error_at_peek(std::string(kEofValue)));
  return fail(invalid_type(expected));
}

Result<std::string_view> TextReader::read_string(std::string_view expected) {
  const int c = peek_token();
  if (c == '"') {
    bump();
    return parse_string_body();
  }
  if (c < 0) return fail(error_at_peek(std::string(kEofValue)));
  return fail(invalid_type(expected));
}

Result<bool> TextReader::take_null() {
  if (peek_token() != 'n') return false;
  bump();
  if (auto status = parse_ident("ull"); !status) return fail(std::move(status.error()));
  return true;
}

Status TextReader::read_unit() {
  const int c = peek_token();
  if (c == 'n') {
    bump();
    return parse_ident("ull");
  }
  if (c < 0) return fail(error_at_peek(std::string(kEofValue)));
  return fail(invalid_type("unit"));
}

Result<bool> TextReader::next_key(bool& first) {
  int c = peek_token();
  if (c == '}') return false;
  if (c == ',' && !first) {
    bump();
    c = peek_token();
  } else if (c >= 0) {
    if (!first) return fail(error_at_peek("expected `,` or `}`"));
    first = false;
  } else {
    return fail(error_at_peek(std::string(kEofObject)));
  }
  if (c == '"') return true;
  if (c == '}') return fail(error_at_peek(std::string(kTrailingComma)));
  if (c < 0) return fail(error_at_peek(std::string(kEofValue)));
  return fail(error_at_peek("key must be a string"));
}

Status TextReader::colon() {
  const int c = peek_token();
  if (c == ':') {
    bump();
    return {};
  }
  if (c < 0) return fail(error_at_peek(std::string(kEofObject)));
  return fail(error_at_peek("expected `:`"));
}

Result<bool> TextReader::next_element(bool& first) {
  int c = peek_token();
  if (c == ']') return false;
  if (c == ',' && !first) {
    bump();
    c = peek_token();
  } else if (c >= 0) {
    if (!first) return fail(error_at_peek("expected `,` or `]`"));
    first = false;
  } else {
    return fail(error_at_peek(std::string(kEofList)));
  }
  if (c == ']') return fail(error_at_peek(std::string(kTrailingComma)));
  if (c < 0) return fail(error_at_peek(std::string(kEofValue)));
  return true;
}

Status TextReader::end_object(bool after_failure) {
  const int c = peek_token();
  if (c == '}') {
    bump();
    return {};
  }
  if (after_failure) return {};
  if (c == ',') return fail(error_at_peek(std::string(kTrailingComma)));
  if (c < 0) return fail(error_at_peek(std::string(kEofObject)));
  return fail(error_at_peek(std::string(kTrailingCharacters)));
}

Status TextReader::end_array(bool after_failure) {
  const int c = peek_token();
  if (c == ']') {
    bump();
    return {};
  }
  if (c == ',') {
    bump();
    const int next = peek_token();
    if (after_failure) return {};
    return fail(error_at_peek(std::string(next == ']' ? kTrailingComma : kTrailingCharacters)));
  }
  if (after_failure) return {};
  if (c < 0) return fail(error_at_peek(std::string(kEofList)));
  return fail(error_at_peek(std::string(kTrailingCharacters)));
}

Status TextReader::finish() {
  if (peek_token() >= 0) return fail(error_at_peek(std::string(kTrailingCharacters)));
  return {};
}

Status TextReader::skip_value() {
  // Iterative, so that skipping costs no stack; the nesting limit still
  // holds, as for every other value.
  std::string open;
  Status status = [&]() -> Status {
    for (;;) {
      const int c = peek_token();
      bool opened = false;
      switch (c) {
        case -1: return fail(error_at_peek(std::string(kEofValue)));
        case 'n': bump(); if (auto s = parse_ident("ull"); !s) return s; break;
        case 't': bump(); if (auto s = parse_ident("rue"); !s) return s; break;
        case 'f': bump(); if (auto s = parse_ident("alse"); !s) return s; break;
        case '"': {
          bump();
          if (auto s = parse_string_body(); !s) return fail(std::move(s.error()));
          break;
        }
        case '[':
        case '{':
          if (auto s = enter(); !s) return s;
          bump();
          open.push_back(static_cast<char>(c));
          opened = true;
          break;
        default:
          if (c == '-' || (c >= '0' && c <= '9')) {
            Number number;
            if (auto s = parse_number(number); !s) return s;
            break;
          }
          return fail(error_at_peek(std::string(kExpectedValue)));
      }
      // After a value, or after an opening bracket: find the next value or
      // close finished containers.
      bool first = opened;
      while (!open.empty()) {
        if (open.back() == '[') {
          auto more = next_element(first);
          if (!more) return fail(std::move(more.error()));
          if (*more) break;
          bump();
        } else {
          std::string_view key;
          auto more = next_member(first, key);
          if (!more) return fail(std::move(more.error()));
          if (*more) {
            if (auto s = colon(); !s) return s;
            break;
          }
          bump();
        }
        open.pop_back();
        leave();
        first = false;
      }
      if (open.empty()) return {};
    }
  }();
  for (std::size_t i = 0; i < open.size(); ++i) leave();
  return status;
}

namespace {

// What the allocator takes for a block of `bytes`: its header, rounded up.
constexpr std::size_t heap_bytes(std::size_t bytes) noexcept { return bytes == 0 ? 0 : (bytes + 8 + 15) / 16 * 16; }
// A string's bytes live on the heap past the short-string buffer.
constexpr std::size_t key_heap_bytes(std::size_t size) noexcept { return size < 16 ? 0 : heap_bytes(size + 1); }

}  // namespace

Status TextReader::charge(std::size_t bytes) {
  if (value_bytes_left_ == kUnbounded) return {};
  if (bytes > value_bytes_left_) {
    value_bytes_left_ = 0;
    return fail(error_here(std::string(kValueTooLarge)));
  }
  value_bytes_left_ -= bytes;
  return {};
}

// The next slot of a list, charged as the list grows (it doubles): what the
// new block holds beyond the old, which goes once the elements have moved.
template <class T>
Status TextReader::charge_slot(const std::vector<T>& list) {
  if (list.size() < list.capacity()) return {};
  const std::size_t grown = list.empty() ? 1 : list.capacity() * 2;
  return charge(heap_bytes(grown * sizeof(T)) - heap_bytes(list.capacity() * sizeof(T)));
}

// Under a budget, a finished list gives back the room its doubling left: a
// large document is held whole while its records are read, and that room
// would be up to half of it.
template <class T>
void TextReader::fit(std::vector<T>& list) {
  if (value_bytes_left_ == kUnbounded || list.size() == list.capacity()) return;
  value_bytes_left_ += heap_bytes(list.capacity() * sizeof(T)) - heap_bytes(list.size() * sizeof(T));
  list.shrink_to_fit();
}

Status TextReader::read_value(Value& out, Duplicates duplicates, bool sort_keys) {
  const int c = peek_token();
  switch (c) {
    case -1: return fail(error_at_peek(std::string(kEofValue)));
    case 'n':
      bump();
      out = Value();
      return parse_ident("ull");
    case 't':
      bump();
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      bump();
      out = Value(false);
      return parse_ident("alse");
    case '"': {
      bump();
      auto text = parse_string_body();
      if (!text) return fail(std::move(text.error()));
      if (auto s = charge(heap_bytes(text->size())); !s) return s;
      out = Value(*text);
      return {};
    }
    case '[': {
      if (auto s = charge(heap_bytes(sizeof(Value::Array))); !s) return s;
      if (auto s = enter(); !s) return s;
      bump();
      Value::Array elements;
      bool first = true;
      Status status = [&]() -> Status {
        for (;;) {
          auto more = next_element(first);
          if (!more) return fail(std::move(more.error()));
          if (!*more) return {};
          if (auto s = charge_slot(elements); !s) return s;
          elements.emplace_back();
          if (auto s = read_value(elements.back(), duplicates, sort_keys); !s) return s;
        }
      }();
      leave();
      if (!status) return status;
      if (auto s = end_array(); !s) return s;
      fit(elements);
      out = Value(std::move(elements));
      return {};
    }
    case '{': {
      if (auto s = charge(heap_bytes(sizeof(Value::Object))); !s) return s;
      if (auto s = enter(); !s) return s;
      bump();
      Value::Object members;
      bool first = true;
      Status status = [&]() -> Status {
        for (;;) {
          std::string_view key;
          auto more = next_member(first, key);
          if (!more) return fail(std::move(more.error()));
          if (!*more) return {};
          if (auto s = charge_slot(members); !s) return s;
          if (auto s = charge(key_heap_bytes(key.size())); !s) return s;
          members.push_back(Value::Member{std::string(key), Value()});
          if (auto s = colon(); !s) return s;
          if (auto s = read_value(members.back().value, duplicates, sort_keys); !s) return s;
        }
      }();
      leave();
      if (!status) return status;
      if (auto s = end_object(); !s) return s;
      if (duplicates == Duplicates::LastWins) keep_last_of_repeated_keys(members);
      if (sort_keys) sort_members(members);
      fit(members);
      out = Value(std::move(members));
      return {};
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number number;
        if (auto s = parse_number(number); !s) return s;
        switch (number.kind) {
          case Number::Kind::Unsigned: out = Value(number.u); break;
          case Number::Kind::Signed: out = Value(number.i); break;
          case Number::Kind::Float: out = Value(number.f); break;
        }
        return {};
      }
      return fail(error_at_peek(std::string(kExpectedValue)));
  }
}

void keep_last_of_repeated_keys(Value::Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  std::vector<bool> dropped(n, false);
  bool any = false;
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (!dropped[j] && members[j].key == members[i].key) {
          members[j].value = std::move(members[i].value);
          dropped[i] = true;
          any = true;
          break;
        }
      }
    }
  } else {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    for (std::size_t g = 0; g < n;) {
      std::size_t end = g + 1;
      while (end < n && members[order[end]].key == members[order[g]].key) ++end;
      if (end - g > 1) {
        members[order[g]].value = std::move(members[order[end - 1]].value);
        for (std::size_t k = g + 1; k < end; ++k) dropped[order[k]] = true;
        any = true;
      }
      g = end;
    }
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}

void keep_last_of_repeated_keys_everywhere(Value& value) {
  if (value.is_array()) {
    for (Value& element : value.as_array()) keep_last_of_repeated_keys_everywhere(element);
  } else if (value.is_object()) {
    keep_last_of_repeated_keys(value.as_object());
    for (Value::Member& member : value.as_object()) keep_last_of_repeated_keys_everywhere(member.value);
  }
}

void sort_members(Value::Object& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Value::Member& a, const Value::Member& b) { return a.key < b.key; });
}

}  // namespace qor::json
