#include "qor/base/uuid.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "qor/base/text.hpp"

namespace qor {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};


bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

CoreError failure(const std::string& reason) { return CoreError::invalid_input("UUID parsing failed: " + reason); }

// The whole character at `index` (a UTF-8 sequence when it is one), for the
// message; `position` counts characters from 1.
std::string character_at(std::string_view text, std::size_t index) {
  std::size_t length = 1;
  const auto b = static_cast<unsigned char>(text[index]);
  if (b >= 0xF0) {
    length = 4;
  } else if (b >= 0xE0) {
    length = 3;
  } else if (b >= 0xC0) {
    length = 2;
  }
  length = std::min(length, text.size() - index);
  return std::string(text.substr(index, length));
}

std::size_t character_position(std::string_view text, std::size_t index) {
  std::size_t position = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
  }
  return position;
}

// Digit values by byte, -1 for a byte that is no hex digit.
constexpr auto kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  for (std::size_t b = 0; b < values.size(); ++b) values[b] = static_cast<std::int8_t>(hex_digit_value(static_cast<char>(b)));
  return values;
}();

// The written form, which is what the store and the interface hold, read
// in one pass; none for any other text, which the full reader then takes
// (with its message when it fails).
std::optional<Uuid> parse_hyphenated(std::string_view text) noexcept {
  if (text.size() != Uuid::kTextLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  static constexpr std::uint8_t kDigitAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  Uuid::Bytes bytes;
  int bad = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = kHexValues[static_cast<unsigned char>(text[kDigitAt[i]])];
    const int lo = kHexValues[static_cast<unsigned char>(text[kDigitAt[i] + 1])];
    bad |= hi | lo;
    bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  if (bad < 0) return std::nullopt;
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::v4() {
  // Idempotent and thread-safe; the random source needs it once.
  [[maybe_unused]] static const bool sodium_ready = sodium_init() >= 0;
  Bytes bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

tl::expected<Uuid, CoreError> Uuid::parse(std::string_view text) {
  if (const std::optional<Uuid> id = parse_hyphenated(text)) return *id;
  // Positions in messages count in the text as given.
  std::size_t offset = 0;
  std::string_view body = text;
  if (text.size() == 45 && starts_with_ignoring_case(text, kUrnPrefix)) {
    offset = kUrnPrefix.size();
    body = text.substr(offset);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    offset = 1;
    body = text.substr(1, 36);
  }

  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      ++hyphens;
    } else if (hex_digit_value(body[i]) < 0) {
      return tl::unexpected(failure("invalid character: found `" + character_at(text, offset + i) + "` at " +
                                    std::to_string(character_position(text, offset + i))));
    }
  }

  Bytes bytes{};
  std::size_t digit = 0;
  auto take = [&](char c) {
    const auto nibble = static_cast<std::uint8_t>(hex_digit_value(c));
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? nibble << 4 : nibble));
    ++digit;
  };

  if (hyphens == 0) {
    if (body.size() != 32) return tl::unexpected(failure("invalid length: found " + std::to_string(body.size())));
    for (const char c : body) take(c);
    return Uuid(bytes);
  }

  if (hyphens != 4) return tl::unexpected(failure("invalid group count: expected 5, found " + std::to_string(hyphens + 1)));
  std::size_t start = 0;
  for (std::size_t group = 0; group < 5; ++group) {
    const std::size_t end = group < 4 ? body.find('-', start) : body.size();
    const std::size_t length = end - start;
    if (length != kGroupLengths[group]) {
      return tl::unexpected(failure("invalid group length in group " + std::to_string(group) + ": expected " +
                                    std::to_string(kGroupLengths[group]) + ", found " + std::to_string(length)));
    }
    for (std::size_t i = start; i < end; ++i) take(body[i]);
    start = end + 1;
  }
  return Uuid(bytes);
}

void Uuid::format(char (&out)[kTextLength]) const noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kHex[bytes_[i] >> 4];
    out[pos++] = kHex[bytes_[i] & 0xF];
  }
}

std::string Uuid::to_string() const {
  char text[kTextLength];
  format(text);
  return std::string(text, kTextLength);
}

bool Uuid::is_nil() const noexcept {
  for (const auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace qor

std::size_t std::hash<qor::Uuid>::operator()(const qor::Uuid& id) const noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, id.bytes().data(), 8);
  std::memcpy(&b, id.bytes().data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
