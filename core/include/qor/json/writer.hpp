#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor::json {

enum class Layout : std::uint8_t {
  // No white space between tokens: replies, events, the store's JSON columns.
  Compact,
  // Two spaces per level, one member or element per line, no final line
  // break: files meant to be read by people.
  Indented,
};

// Appends JSON text to a string. The caller opens and closes containers;
// the writer places commas, colons and (indented) line breaks. Writing
// cannot fail: non-finite floats are written as null, and a string byte
// that is not part of UTF-8 as the escape of the lone surrogate U+DC00 plus
// the byte ("\udcff" for 0xFF), which the reader turns back into the byte.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) noexcept : out_(out), layout_(layout) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member inside an object.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Shortest text that reads back to the same value; whole numbers end in
  // ".0"; very large or small ones use an exponent ("1e20").
  void number(double value);
  void number(float value);
  void string(std::string_view value);

  Layout layout() const noexcept { return layout_; }
  std::string& out() noexcept { return out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  // Separator and indentation before an array element or a top-level value.
  void before_value();

  std::string& out_;
  Layout layout_;
  std::uint32_t depth_ = 0;
  bool has_value_ = false;  // the open container already holds an entry
  bool after_key_ = false;  // a key was written; its value comes next
};

// Number and string texts as the writer produces them, for other writers
// that build JSON (and for messages that quote values).
void append_float(std::string& out, double value);
void append_float(std::string& out, float value);
void append_escaped(std::string& out, std::string_view text);

}  // namespace qor::json
