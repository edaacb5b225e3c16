#include "qor/forward/socks.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor::socks {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kConnect = 1;

std::string dotted(std::span<const std::uint8_t> four) {
  return std::to_string(four[0]) + "." + std::to_string(four[1]) + "." + std::to_string(four[2]) + "." +
         std::to_string(four[3]);
}

std::string hex_group(std::uint16_t group) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (group >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kDigits[digit];
      started = true;
    }
  }
  return out;
}

std::vector<std::uint8_t> reply_vector(std::uint8_t code) {
  const auto bytes = reply(code);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::array<std::uint8_t, 10> reply(std::uint8_t code) { return {kVersion, code, 0, 1, 0, 0, 0, 0, 0, 0}; }

std::string ipv6_text(std::span<const std::uint8_t, 16> address) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
  }
  // ::ffff:a.b.c.d
  if (std::all_of(groups.begin(), groups.begin() + 5, [](std::uint16_t g) { return g == 0; }) &&
      groups[5] == 0xFFFF) {
    return "::ffff:" + dotted(address.subspan<12, 4>());
  }
  // The longest run of two or more zero groups (the first of equal runs).
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  if (best_length < 2) best_start = 8;
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += hex_group(groups[i]);
  }
  return out;
}

Handshake::Step Handshake::fail(std::string text, std::vector<std::uint8_t> reply) {
  ended_ = true;
  Step step;
  step.reply = std::move(reply);
  step.error = std::move(text);
  return step;
}

Handshake::Step Handshake::feed(std::span<const std::uint8_t> bytes) {
  if (ended_ || bytes.size() != wanted_) return fail("bad SOCKS request");
  ByteReader in(bytes);
  Step step;
  switch (stage_) {
    case Stage::Greeting: {
      const auto version = in.u8();
      const auto count = in.u8();
      if (!version || !count || *version != kVersion) return fail("not a SOCKS5 client (only SOCKS5 is supported)");
      if (*count == 0) return fail("the SOCKS client requires authentication", {kVersion, kNoAcceptableMethod});
      expect(Stage::Methods, *count);
      return step;
    }
    case Stage::Methods: {
      const auto methods = in.bytes(wanted_);
      if (!methods || std::find(methods->begin(), methods->end(), kNoAuthentication) == methods->end()) {
        return fail("the SOCKS client requires authentication", {kVersion, kNoAcceptableMethod});
      }
      step.reply = {kVersion, kNoAuthentication};
      expect(Stage::RequestHead, 4);
      return step;
    }
    case Stage::RequestHead: {
      const auto version = in.u8();
      const auto command = in.u8();
      in.u8();  // reserved, not examined
      const auto address_type = in.u8();
      if (in.failed() || *version != kVersion) return fail("bad SOCKS request");
      command_ = *command;
      switch (*address_type) {
        case 1:
          expect(Stage::Ipv4, 4);
          return step;
        case 3:
          expect(Stage::NameLength, 1);
          return step;
        case 4:
          expect(Stage::Ipv6, 16);
          return step;
        default:
          return fail("unsupported address type", reply_vector(kAddressTypeNotSupported));
      }
    }
    case Stage::Ipv4: {
      const auto a = in.bytes(4);
      if (!a) return fail("bad SOCKS request");
      host_ = dotted(*a);
      expect(Stage::Port, 2);
      return step;
    }
    case Stage::NameLength: {
      const auto length = in.u8();
      if (!length) return fail("bad SOCKS request");
      // An empty name is read as it is; the server decides what it means.
      if (*length == 0) {
        host_.clear();
        expect(Stage::Port, 2);
      } else {
        expect(Stage::Name, *length);
      }
      return step;
    }
    case Stage::Name: {
      const auto name = in.bytes(wanted_);
      if (!name) return fail("bad SOCKS request");
      const std::string_view text(reinterpret_cast<const char*>(name->data()), name->size());
      if (!is_valid_utf8(text)) return fail("bad host name");
      host_ = std::string(text);
      expect(Stage::Port, 2);
      return step;
    }
    case Stage::Ipv6: {
      const auto a = in.bytes(16);
      if (!a) return fail("bad SOCKS request");
      host_ = ipv6_text(a->first<16>());
      expect(Stage::Port, 2);
      return step;
    }
    case Stage::Port: {
      const auto high = in.u8();
      const auto low = in.u8();
      if (in.failed()) return fail("bad SOCKS request");
      port_ = static_cast<std::uint16_t>((*high << 8) | *low);
      // The command is judged only now, once the whole request is read.
      if (command_ != kConnect) return fail("only SOCKS CONNECT is supported", reply_vector(kCommandNotSupported));
      ended_ = true;
      step.done = true;
      return step;
    }
  }
  return fail("bad SOCKS request");
}

}  // namespace qor::socks
