#pragma once

// The server side of a SOCKS5 handshake (no authentication, CONNECT only),
// as a parser that is fed the client's bytes field by field. It keeps no
// stream of its own: the caller reads exactly `wanted()` bytes, feeds them
// and writes whatever reply the step asks for, so not one byte behind the
// request is consumed and the data that follows stays for the relay. The
// bytes come from any program on this computer, so every field is read
// through ByteReader and every length is checked before it is used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qor::socks {

// The reply codes this server sends.
inline constexpr std::uint8_t kSucceeded = 0x00;
inline constexpr std::uint8_t kConnectionRefused = 0x05;
inline constexpr std::uint8_t kCommandNotSupported = 0x07;
inline constexpr std::uint8_t kAddressTypeNotSupported = 0x08;

// The final reply: always 05 REP 00 01 and a zero address and port.
std::array<std::uint8_t, 10> reply(std::uint8_t code);

// An IPv6 address in its canonical text (lower case, the longest run of
// zero groups as "::", IPv4-mapped addresses with a dotted quad).
std::string ipv6_text(std::span<const std::uint8_t, 16> address);

class Handshake {
 public:
  struct Step {
    // To be written to the client before anything else happens.
    std::vector<std::uint8_t> reply;
    // The refusal, once the reply (if any) is written; the connection ends.
    std::optional<std::string> error;
    // The request is complete: target() holds where the client wants to go.
    bool done = false;
  };

  // How many bytes the next feed() takes; 0 once the handshake has ended.
  std::size_t wanted() const noexcept { return ended_ ? 0 : wanted_; }
  // Takes exactly wanted() bytes.
  Step feed(std::span<const std::uint8_t> bytes);

  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }

 private:
  enum class Stage { Greeting, Methods, RequestHead, Ipv4, NameLength, Name, Ipv6, Port };

  Step fail(std::string text, std::vector<std::uint8_t> reply = {});
  void expect(Stage stage, std::size_t bytes) {
    stage_ = stage;
    wanted_ = bytes;
  }

  Stage stage_ = Stage::Greeting;
  std::size_t wanted_ = 2;
  bool ended_ = false;
  std::uint8_t command_ = 0;
  std::string host_;
  std::uint16_t port_ = 0;
};

}  // namespace qor::socks
