#pragma once

#include <tl/expected.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qor::json {

// The one failure a JSON reader returns: its message and, for text read
// straight from JSON text, the line and column where reading stopped
// (line 0 means no place is known).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  bool has_position() const noexcept { return line_ != 0; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  void set_position(std::size_t line, std::size_t column) noexcept {
    line_ = line;
    column_ = column;
  }
  // The message followed by " at line L column C" when a place is known:
  // the text that travels to the user.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// Texts larger than this are refused before reading: a parsed value takes
// several times the memory of its text. Readers of larger documents (backup
// files) pass their own limit.
inline constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The message texts every reader shares, worded the way users of this
// program's JSON already know them.
namespace errors {

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
Error unknown_field(std::string_view key, std::span<const std::string_view> names);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);

// Descriptions of an offending value ("{found}").
std::string describe_bool(bool value);
std::string describe_unsigned(unsigned long long value);
std::string describe_signed(long long value);
std::string describe_float(double value);
std::string describe_string(std::string_view value);
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

// "struct Group with 7 elements", "1 element in sequence" and their kin.
std::string with_elements(std::string_view expecting, std::size_t count);
std::string elements_in_sequence(std::size_t count);
std::string variant_index_range(std::size_t count);

}  // namespace errors
}  // namespace qor::json
