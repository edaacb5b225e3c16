#pragma once

#include <tl/expected.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"

namespace qor {

// A 128-bit id: records, sessions, transfers, prompts, operations.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil id, all zeros: what the interface sends as the id of a record
  // that is not stored yet.
  constexpr Uuid() noexcept = default;
  explicit constexpr Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

  // A random (version 4) id from the system's random source.
  static Uuid v4();

  // Reads the 36-character hyphenated form, the 32 digits without hyphens,
  // the hyphenated form in braces, and "urn:uuid:" followed by the
  // hyphenated form; digits and prefix in either case. Anything else fails
  // with InvalidInput "UUID parsing failed: " and the reason.
  static tl::expected<Uuid, CoreError> parse(std::string_view text);

  // The written form: 36 characters, lower-case, groups 8-4-4-4-12.
  std::string to_string() const;
  static constexpr std::size_t kTextLength = 36;
  void format(char (&out)[kTextLength]) const noexcept;

  const Bytes& bytes() const noexcept { return bytes_; }
  bool is_nil() const noexcept;
  // The version digit (4 for random ids).
  int version() const noexcept { return bytes_[6] >> 4; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace qor

template <>
struct std::hash<qor::Uuid> {
  std::size_t operator()(const qor::Uuid& id) const noexcept;
};
