#include "qor/base/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace qor {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kTable = make_table();

std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", u);
}


template <class Bytes>
auto byte_of(std::uint32_t value) {
  if constexpr (std::is_same_v<Bytes, SecretBuffer>) {
    return static_cast<std::byte>(value);
  } else {
    return static_cast<std::uint8_t>(value);
  }
}

// Decodes into any byte container with reserve and push_back: a wiping
// buffer for key material, a plain vector for payloads.
template <class Bytes>
tl::expected<Bytes, std::string> decode_into(std::string_view text) {
  if (text.size() % 4 != 0) return tl::unexpected(fmt::format("invalid base64 length {}", text.size()));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;

  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i >= text.size() - padding) break;  // the '=' characters counted above
    const std::int8_t v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) {
      if (c == '=') return tl::unexpected(fmt::format("invalid base64 padding at offset {}", i));
      return tl::unexpected(fmt::format("invalid base64 character {} at offset {}", describe_char(c), i));
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(byte_of<Bytes>((acc >> 16) & 0xff));
      out.push_back(byte_of<Bytes>((acc >> 8) & 0xff));
      out.push_back(byte_of<Bytes>(acc & 0xff));
      acc = 0;
    }
  }
  if (padding == 2) {
    // Two characters carry one byte: 12 bits, of which the last 4 are unused.
    if ((acc & 0x0f) != 0) return tl::unexpected(std::string("invalid base64: trailing bits are not zero"));
    out.push_back(byte_of<Bytes>((acc >> 4) & 0xff));
  } else if (padding == 1) {
    // Three characters carry two bytes: 18 bits, the last 2 unused.
    if ((acc & 0x03) != 0) return tl::unexpected(std::string("invalid base64: trailing bits are not zero"));
    out.push_back(byte_of<Bytes>((acc >> 10) & 0xff));
    out.push_back(byte_of<Bytes>((acc >> 2) & 0xff));
  }
  acc = 0;
  return out;
}


}  // namespace

void base64_append(std::string& out, std::span<const std::uint8_t> bytes, Base64Padding padding) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
  out += kAlphabet[(n >> 18) & 63];
  out += kAlphabet[(n >> 12) & 63];
  if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  if (padding == Base64Padding::Padded) out.append(3 - rest, '=');
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Padding padding) {
  std::string out;
  base64_append(out, bytes, padding);
  return out;
}

std::string base64_encode(std::span<const std::byte> bytes, Base64Padding padding) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), padding);
}

tl::expected<SecretBuffer, std::string> base64_decode(std::string_view text) { return decode_into<SecretBuffer>(text); }

tl::expected<std::vector<std::uint8_t>, std::string> base64_decode_bytes(std::string_view text) {
  return decode_into<std::vector<std::uint8_t>>(text);
}

tl::expected<SecretBuffer, std::string> base64_decode_wrapped(std::string_view text) {
  SecretBuffer compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(static_cast<std::byte>(c));
  }
  return base64_decode(std::string_view(reinterpret_cast<const char*>(compact.data()), compact.size()));
}

}  // namespace qor
