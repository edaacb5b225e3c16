#include "qor/key_formats/byte_reader.hpp"

namespace qor {

std::optional<std::uint8_t> ByteReader::u8() noexcept {
  auto b = bytes(1);
  if (!b) return std::nullopt;
  return (*b)[0];
}

std::optional<std::uint32_t> ByteReader::u32() noexcept {
  auto b = bytes(4);
  if (!b) return std::nullopt;
  return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) | (std::uint32_t{(*b)[2]} << 8) |
         std::uint32_t{(*b)[3]};
}

std::optional<std::uint64_t> ByteReader::u64() noexcept {
  auto high = u32();
  auto low = u32();
  if (!high || !low) return std::nullopt;
  return (std::uint64_t{*high} << 32) | *low;
}

std::optional<std::span<const std::uint8_t>> ByteReader::bytes(std::size_t count) noexcept {
  if (failed_ || count > data_.size() - pos_) return fail();
  auto out = data_.subspan(pos_, count);
  pos_ += count;
  return out;
}

std::optional<std::span<const std::uint8_t>> ByteReader::string() noexcept {
  auto length = u32();
  if (!length) return std::nullopt;
  return bytes(*length);
}

std::optional<std::string_view> ByteReader::text() noexcept {
  auto b = string();
  if (!b) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
}

std::optional<std::span<const std::uint8_t>> ByteReader::mpint() noexcept {
  auto b = string();
  if (!b) return std::nullopt;
  if (!b->empty() && ((*b)[0] & 0x80) != 0) return fail();  // negative
  std::size_t skip = 0;
  while (skip < b->size() && (*b)[skip] == 0) ++skip;
  return b->subspan(skip);
}

std::optional<std::string_view> ByteReader::line() noexcept {
  if (failed_ || pos_ == data_.size()) return fail();
  std::size_t end = pos_;
  while (end < data_.size() && data_[end] != '\n') ++end;
  std::string_view out(reinterpret_cast<const char*>(data_.data() + pos_), end - pos_);
  pos_ = end < data_.size() ? end + 1 : end;
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

std::span<const std::uint8_t> ByteReader::rest() const noexcept {
  if (failed_) return {};
  return data_.subspan(pos_);
}

void WireWriter::u8(std::uint8_t value) { out_.push_back(static_cast<std::byte>(value)); }

void WireWriter::u32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(value >> shift));
}

void WireWriter::bytes(std::span<const std::uint8_t> data) { out_.append(std::as_bytes(data)); }

void WireWriter::string(std::span<const std::uint8_t> data) {
  u32(static_cast<std::uint32_t>(data.size()));
  bytes(data);
}

void WireWriter::string(std::string_view text) {
  string(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void WireWriter::mpint(std::span<const std::uint8_t> magnitude) {
  std::size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  magnitude = magnitude.subspan(skip);
  const bool sign_byte = !magnitude.empty() && (magnitude[0] & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (sign_byte ? 1 : 0)));
  if (sign_byte) u8(0);
  bytes(magnitude);
}

}  // namespace qor
