// The SOCKS5 handshake over arbitrary client bytes, read field by field as
// the relay reads them. It must end (with a target or a refusal) without
// asking for more than a field's length, and whatever it accepts must be a
// name of at most 255 bytes of valid UTF-8 or an address it wrote itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "qor/base/text.hpp"
#include "qor/forward/socks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::socks::Handshake handshake;
  std::size_t at = 0;
  int steps = 0;
  while (handshake.wanted() > 0) {
    const std::size_t wanted = handshake.wanted();
    if (wanted > 255 || ++steps > 8) std::abort();
    if (size - at < wanted) return 0;  // the client closed early
    auto step = handshake.feed(std::span<const std::uint8_t>(data + at, wanted));
    at += wanted;
    if (step.reply.size() != 0 && step.reply.size() != 2 && step.reply.size() != 10) std::abort();
    if (step.error) {
      if (handshake.wanted() != 0) std::abort();
      return 0;
    }
    if (step.done) {
      if (handshake.host().size() > 255 || !qor::is_valid_utf8(handshake.host())) std::abort();
      return 0;
    }
  }
  return 0;
}
