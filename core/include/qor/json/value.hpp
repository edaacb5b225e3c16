#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qor/json/error.hpp"

namespace qor::json {

// A parsed JSON value. Numbers keep the three kinds the readers tell apart:
// a non-negative integer (Unsigned), a negative integer (Signed) and any
// other number (Float). Objects keep their members in the order given and,
// when parsed for the request route, every repeated key, so that record
// readers can refuse them. String bytes are wiped when freed: request values
// carry passwords.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() noexcept : kind_(Kind::Null), size_(0), u_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::Bool), size_(0), b_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n) noexcept : Value() {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        kind_ = Kind::Signed;
        i_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    kind_ = Kind::Unsigned;
    u_ = static_cast<std::uint64_t>(n);
  }
  Value(double f) noexcept : kind_(Kind::Float), size_(0), f_(f) {}
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(Array elements);
  Value(Object members);

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), size_(other.size_), u_(other.u_) {
    other.kind_ = Kind::Null;
    other.u_ = 0;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_integer() const noexcept { return kind_ == Kind::Unsigned || kind_ == Kind::Signed; }
  bool is_number() const noexcept { return is_integer() || kind_ == Kind::Float; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors: the caller checks the kind first.
  bool as_bool() const noexcept { return b_; }
  std::uint64_t as_unsigned() const noexcept { return u_; }
  std::int64_t as_signed() const noexcept { return i_; }
  double as_float() const noexcept { return f_; }
  // Any number as a double.
  double to_double() const noexcept;
  std::string_view as_string() const noexcept { return {s_, size_}; }
  const Array& as_array() const noexcept { return *a_; }
  Array& as_array() noexcept { return *a_; }
  const Object& as_object() const noexcept { return *o_; }
  Object& as_object() noexcept { return *o_; }

  // The value of the first member with this key, or null when there is none
  // or this is not an object.
  const Value* find(std::string_view key) const noexcept;

  // Structural equality; numbers compare by kind and value.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void release() noexcept;

  Kind kind_;
  std::uint32_t size_;  // string length
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    char* s_;
    Array* a_;
    Object* o_;
  };
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// How a parse treats a key given twice in one object.
enum class Duplicates : std::uint8_t {
  // Every member is kept, in order: the request route, whose record readers
  // refuse a repeated key of theirs.
  Keep,
  // The last value wins, at the place of the first: a document parsed in
  // full before its records are read (the value route).
  LastWins,
};

// Strings longer than this cannot be held in a Value.
inline constexpr std::size_t kMaxStringBytes = 0xFFFFFFFFu;

struct ParseOptions {
  Duplicates duplicates = Duplicates::Keep;
  // Members of every object in ascending byte order of their keys (stable
  // for repeated keys), for readers that visit keys in that order.
  bool sort_keys = false;
  std::size_t max_bytes = kDefaultMaxBytes;
  // What the parsed value may take in memory: its containers, their slots
  // as allocated and its string bytes. A short text of many small values
  // (`[[],[],...]`) takes many times its size; past this the parse fails
  // with kValueTooLarge, before the memory is taken.
  std::size_t max_value_bytes = static_cast<std::size_t>(-1);
};

inline constexpr std::string_view kValueTooLarge = "the value takes more memory than this reader allows";

// Parses one JSON value; only white space may follow it. Failures carry the
// JSON reader's message and the place: "expected value at line 1 column 1".
// Nesting deeper than 127 levels fails with "recursion limit exceeded".
Result<Value> parse(std::string_view text, const ParseOptions& options = {});
// A request's JSON, keeping repeated keys for the record readers to refuse.
Result<Value> parse_request(std::string_view text);
// A document whose records are read from the parsed value (backup payloads,
// stored documents): the last of repeated keys wins.
Result<Value> parse_document(std::string_view text);

class Writer;

// Compact JSON text of a value; 2-space indented with `indented`.
std::string to_string(const Value& value, bool indented = false);
void write_value(Writer& out, const Value& value);

}  // namespace qor::json
