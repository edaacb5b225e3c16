#pragma once

// The one way untrusted bytes are read: key files, PuTTY files, key and
// certificate blobs. Every read checks what is left first, so a short or
// lying length can only make the read fail, never index past the end. A
// failed read is sticky: every later read fails too, so a parser may read
// a run of fields and look at `failed()` once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor/base/secret.hpp"

namespace qor {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : data_(bytes) {}
  explicit ByteReader(std::string_view bytes) noexcept
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
  // The reader only looks at the bytes: they must outlive it.
  explicit ByteReader(std::string&&) = delete;

  std::size_t remaining() const noexcept { return failed_ ? 0 : data_.size() - pos_; }
  bool at_end() const noexcept { return remaining() == 0; }
  bool failed() const noexcept { return failed_; }

  std::optional<std::uint8_t> u8() noexcept;
  // Big-endian, as SSH writes them.
  std::optional<std::uint32_t> u32() noexcept;
  std::optional<std::uint64_t> u64() noexcept;
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) noexcept;
  // An SSH string: a u32 length, then that many bytes.
  std::optional<std::span<const std::uint8_t>> string() noexcept;
  std::optional<std::string_view> text() noexcept;
  // An SSH mpint that must not be negative; the magnitude without the sign
  // byte (empty for zero).
  std::optional<std::span<const std::uint8_t>> mpint() noexcept;
  // Everything up to the next LF (or the end), without a CR before it.
  std::optional<std::string_view> line() noexcept;
  // The bytes not yet read.
  std::span<const std::uint8_t> rest() const noexcept;

 private:
  std::nullopt_t fail() noexcept {
    failed_ = true;
    return std::nullopt;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Builds SSH wire encodings. The bytes go into a wiping buffer, since what
// is built here is often a private key.
class WireWriter {
 public:
  void u8(std::uint8_t value);
  void u32(std::uint32_t value);
  void bytes(std::span<const std::uint8_t> data);
  void string(std::span<const std::uint8_t> data);
  void string(std::string_view text);
  // A non-negative mpint from its big-endian magnitude (leading zeros are
  // dropped, a sign byte added where the top bit is set).
  void mpint(std::span<const std::uint8_t> magnitude);

  const SecretBuffer& buffer() const noexcept { return out_; }
  SecretBuffer take() noexcept { return std::move(out_); }
  std::span<const std::uint8_t> view() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size()};
  }

 private:
  SecretBuffer out_;
};

}  // namespace qor
