// What an SFTP server sends, cut into packets as the client's reader cuts
// them and read by every reply parser. A server may send anything: each
// parse must end in a value or an error, a packet is never longer than the
// limit, a READ's answer never longer than was asked, and a NAME reply never
// holds more names than its bytes can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sftp/sftp_reply.hpp"

namespace {

using namespace qor::sftp_wire;

void parse_all(const std::string& packet) {
  (void)version_of(packet);
  auto split = reply_of_packet(packet);
  if (!split) return;
  const Reply& reply = split->second;
  (void)status_of(reply);
  (void)attributes_of(reply);
  (void)handle_of(reply);
  (void)limits_of(reply);
  if (auto names = names_of(reply)) {
    // A name takes at least its two lengths and its attribute flags.
    if (names->size() > reply.body.size() / 12) std::abort();
  }
  for (const std::uint32_t asked : {0u, 1u, 255u * 1024u}) {
    auto data = data_of(reply, asked);
    if (data && *data && (*data)->size() > asked) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes arrive in two reads, as from a channel: the first half, then
  // the rest.
  std::string inbox;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& piece : {bytes.substr(0, size / 2), bytes.substr(size / 2)}) {
    inbox += piece;
    for (;;) {
      const std::size_t before = inbox.size();
      auto packet = take_packet(inbox);
      if (!packet) return 0;  // the client ends on a bad length
      if (!*packet) break;
      if ((*packet)->size() > kMaxIncomingPacket || inbox.size() + (*packet)->size() + 4 != before) std::abort();
      parse_all(**packet);
    }
  }
  return 0;
}
