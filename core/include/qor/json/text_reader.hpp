#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qor/json/error.hpp"
#include "qor/json/value.hpp"

namespace qor::json {

// A JSON number as read: the kinds the readers tell apart.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Containers may nest this deep minus one; the next level fails with
// "recursion limit exceeded" on every route.
inline constexpr int kMaxDepth = 128;

// A cursor over JSON text for the text route: records are read straight
// from the text, one token at a time, with the place of every failure.
// Every byte of input passes through this one reader, and nothing it does
// allocates more than the text it has read.
//
// Places follow one rule: "error_here" is the byte just read, "error_at_peek"
// the byte about to be read; a failure without a place (a record's own
// failure such as a missing field) is given the place where reading stopped.
class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept : text_(text) {}
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The next byte after white space, not consumed; -1 at the end.
  int peek_token() noexcept;
  void bump() noexcept { ++pos_; }
  std::size_t offset() const noexcept { return pos_; }

  Error error_here(std::string message) const;
  Error error_at_peek(std::string message) const;
  // Gives a failure without a place the current one.
  void locate(Error& error) const;
  void locate(Status& status) const {
    if (!status) locate(status.error());
  }

  // Nesting: call `enter` on '[' or '{' before consuming it.
  Status enter();
  void leave() noexcept { ++remaining_depth_; }

  // Whole values of one kind. A value of another kind fails with
  // "invalid type: {found}, expected {expected}"; scalars are consumed for
  // the description, containers are not.
  Status read_bool(bool& out);
  Status read_number(Number& out, std::string_view expected);
  // Text of a string; valid until the next read.
  Result<std::string_view> read_string(std::string_view expected);
  // Consumes `null` and returns true when the next token is one.
  Result<bool> take_null();
  // null, read for a one-key enumeration object ("unit").
  Status read_unit();
  Status skip_value();
  // A whole value into a parsed value (the text route's fields of any JSON,
  // and the parser of whole documents).
  Status read_value(Value& out, Duplicates duplicates, bool sort_keys = false);
  // What the values `read_value` builds may take in memory from here on.
  void limit_value_bytes(std::size_t bytes) noexcept { value_bytes_left_ = bytes; }
  Error invalid_type(std::string_view expected);

  // Objects. After '{' was consumed: true with the next member's key in
  // `key` (then `colon` and the value), false before '}'. The key is valid
  // until the next read.
  Result<bool> next_member(bool& first, std::string_view& key);
  Status colon();
  // Arrays. After '[' was consumed: true when an element follows.
  Result<bool> next_element(bool& first);
  // Consume the closing bracket; with `after_failure` the reader only moves
  // to where a failed read of the container stops and reports nothing.
  Status end_object(bool after_failure = false);
  Status end_array(bool after_failure = false);

  // After the top-level value: only white space may follow.
  Status finish();

  // The lexer's own parts, for the value parser.
  Status parse_number(Number& out);
  Result<std::string_view> parse_string_body();  // after the opening quote
  Status parse_ident(std::string_view rest);     // after the first letter

 private:
  // True when a key follows, at its opening quote; false before '}'.
  Result<bool> next_key(bool& first);
  void position_of(std::size_t index, std::size_t& line, std::size_t& column) const noexcept;
  Status parse_escape();
  Status parse_number_tail(Number& out, bool positive, std::size_t start);
  // Counts `bytes` against the value budget; fails once it is spent.
  Status charge(std::size_t bytes);
  template <class T>
  Status charge_slot(const std::vector<T>& list);
  template <class T>
  void fit(std::vector<T>& list);
  static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::size_t value_bytes_left_ = kUnbounded;
  std::string scratch_;  // unescaped strings; wiped when the reader goes
};

// Inline, so that each member loop calls the lexer as directly as it would
// on its own: these loops are the text route's hottest path.
inline Result<bool> TextReader::next_member(bool& first, std::string_view& key) {
  auto more = next_key(first);
  if (!more || !*more) return more;
  bump();  // the opening quote, seen by next_key
  auto read = parse_string_body();
  if (!read) return fail(std::move(read.error()));
  key = *read;
  return true;
}

// Repeated keys of one object: the last value stays, at the first place.
void keep_last_of_repeated_keys(Value::Object& members);
// The same for every object inside a value.
void keep_last_of_repeated_keys_everywhere(Value& value);
// Members in ascending byte order of their keys; repeated keys keep their order.
void sort_members(Value::Object& members);

}  // namespace qor::json
