#pragma once

// The SFTP server's replies, read through the bounded byte reader: the
// packets cut from the channel's bytes, and each reply type's body. Nothing
// here trusts a length or a count the server sends; a reply that does not
// read whole is "malformed reply". Kept apart from the client's runtime so
// the parser is built and fuzzed on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor/key_formats/byte_reader.hpp"
#include "qor/sftp/sftp_types.hpp"

namespace qor::sftp_wire {

enum PacketType : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

constexpr std::uint32_t kAttrSize = 0x1;
constexpr std::uint32_t kAttrUidGid = 0x2;
constexpr std::uint32_t kAttrPermissions = 0x4;
constexpr std::uint32_t kAttrTimes = 0x8;
constexpr std::uint32_t kAttrExtended = 0x80000000;
// Nothing a server sends is larger: read replies carry at most what was
// asked for (we never ask for more than 255 KiB), and folder batches are
// far below this.
inline constexpr std::uint32_t kMaxIncomingPacket = 4u << 20;

// A reply: its type and what follows the request id.
struct Reply {
  std::uint8_t type = 0;
  std::string body;
};

SftpError malformed();

// The next whole packet at the front of `inbox` (its length field
// dropped), taken out of it; none while it is incomplete, an error for a
// length no server sends.
SftpResult<std::optional<std::string>> take_packet(std::string& inbox);
// A reply packet's type and request id, and the body after them.
std::optional<std::pair<std::uint32_t, Reply>> reply_of_packet(std::string_view packet);
// The VERSION packet's version and its extensions in order.
struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
SftpResult<Version> version_of(std::string_view packet);

std::optional<SftpAttributes> read_attributes(ByteReader& in);

SftpResult<void> status_of(const Reply& reply);
// The failure a reply of the wrong type stands for: the server's status,
// or "Unexpected packet".
template <class T>
tl::unexpected<SftpError> failure_of(const Reply& reply) {
  auto status = status_of(reply);
  if (status) return tl::unexpected(SftpError::unexpected_packet());
  return tl::unexpected(std::move(status.error()));
}
SftpResult<SftpAttributes> attributes_of(const Reply& reply);
SftpResult<std::string> handle_of(const Reply& reply);
SftpResult<std::vector<SftpName>> names_of(const Reply& reply);
// A READ's answer: its bytes (never more than `asked`), or none at the end
// of the file.
SftpResult<std::optional<std::string>> data_of(const Reply& reply, std::uint32_t asked);
// The "limits@openssh.com" answer; a zero means no limit.
SftpResult<SftpLimits> limits_of(const Reply& reply);

}  // namespace qor::sftp_wire
