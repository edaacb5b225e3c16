#include "sftp/sftp_reply.hpp"

#include "qor/base/server_text.hpp"

#include <algorithm>
#include <array>

namespace qor {

std::string SftpError::message() const {
  switch (kind) {
    case Kind::Status:
      return text;
    case Kind::TimedOut:
      return "the server did not answer in time";
    case Kind::Io:
      return "I/O: " + text;
    case Kind::Limit:
      return "Limit exceeded: " + text;
    case Kind::Unexpected:
      return "Unexpected packet";
    case Kind::Protocol:
      return text;
  }
  return text;
}

namespace sftp_wire {

SftpError malformed() { return SftpError::protocol("malformed reply"); }

SftpResult<std::optional<std::string>> take_packet(std::string& inbox) {
  if (inbox.size() < 4) return std::optional<std::string>();
  ByteReader in(std::string_view(inbox).substr(0, 4));
  const std::uint32_t length = *in.u32();
  if (length == 0 || length > kMaxIncomingPacket)
    return tl::unexpected(SftpError::protocol("the server sent a packet of " + std::to_string(length) + " bytes"));
  if (inbox.size() < 4 + std::size_t{length}) return std::optional<std::string>();
  std::string packet = inbox.substr(4, length);
  inbox.erase(0, 4 + std::size_t{length});
  return std::optional<std::string>(std::move(packet));
}

std::optional<std::pair<std::uint32_t, Reply>> reply_of_packet(std::string_view packet) {
  ByteReader in(packet);
  auto type = in.u8();
  auto id = in.u32();
  if (!type || !id) return std::nullopt;
  Reply reply{*type, std::string(reinterpret_cast<const char*>(in.rest().data()), in.rest().size())};
  return std::make_pair(*id, std::move(reply));
}

SftpResult<Version> version_of(std::string_view packet) {
  ByteReader in(packet);
  auto type = in.u8();
  auto version = in.u32();
  if (!type || *type != kVersion || !version) return tl::unexpected(SftpError::unexpected_packet());
  Version out;
  out.version = *version;
  while (!in.at_end()) {
    auto name = in.text();
    auto data = in.text();
    if (!name || !data) return tl::unexpected(malformed());
    out.extensions.emplace_back(*name, *data);
  }
  return out;
}

std::optional<SftpAttributes> read_attributes(ByteReader& in) {
  SftpAttributes a;
  auto flags = in.u32();
  if (!flags) return std::nullopt;
  if (*flags & kAttrSize) a.size = in.u64();
  if (*flags & kAttrUidGid) {
    a.uid = in.u32();
    a.gid = in.u32();
  }
  if (*flags & kAttrPermissions) a.permissions = in.u32();
  if (*flags & kAttrTimes) {
    a.atime = in.u32();
    a.mtime = in.u32();
  }
  if (*flags & kAttrExtended) {
    auto count = in.u32();
    for (std::uint32_t i = 0; count && i < *count && !in.failed(); ++i) {
      in.string();
      in.string();
    }
  }
  if (in.failed()) return std::nullopt;
  return a;
}

SftpResult<void> status_of(const Reply& reply) {
  if (reply.type != kStatus) return tl::unexpected(SftpError::unexpected_packet());
  ByteReader in(reply.body);
  auto code = in.u32();
  if (!code) return tl::unexpected(malformed());
  if (*code == kSftpOk) return {};
  // Version 3 servers may leave the message and language out.
  std::string message;
  if (!in.at_end()) {
    if (auto text = in.text()) message = cut_server_text(*text);
  }
  return tl::unexpected(SftpError::of_status(*code, std::move(message)));
}

SftpResult<SftpAttributes> attributes_of(const Reply& reply) {
  if (reply.type != kAttrs) return failure_of<SftpAttributes>(reply);
  ByteReader in(reply.body);
  auto attributes = read_attributes(in);
  if (!attributes) return tl::unexpected(malformed());
  return *attributes;
}

SftpResult<std::string> handle_of(const Reply& reply) {
  if (reply.type != kHandle) return failure_of<std::string>(reply);
  ByteReader in(reply.body);
  auto handle = in.text();
  if (!handle) return tl::unexpected(malformed());
  return std::string(*handle);
}

SftpResult<std::vector<SftpName>> names_of(const Reply& reply) {
  if (reply.type != kName) return failure_of<std::vector<SftpName>>(reply);
  ByteReader in(reply.body);
  auto count = in.u32();
  if (!count) return tl::unexpected(malformed());
  std::vector<SftpName> names;
  names.reserve(std::min<std::uint32_t>(*count, 4096));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = in.text();
    auto longname = in.text();
    if (!name || !longname) return tl::unexpected(malformed());
    auto attributes = read_attributes(in);
    if (!attributes) return tl::unexpected(malformed());
    names.push_back({std::string(*name), *attributes});
  }
  return names;
}

SftpResult<std::optional<std::string>> data_of(const Reply& reply, std::uint32_t asked) {
  if (reply.type == kData) {
    ByteReader in(reply.body);
    auto data = in.text();
    if (!data || data->size() > asked) return tl::unexpected(malformed());
    return std::optional<std::string>(std::string(*data));
  }
  auto status = status_of(reply);
  if (!status && status.error().kind == SftpError::Kind::Status && status.error().status == kSftpEof)
    return std::optional<std::string>();
  if (status) return tl::unexpected(SftpError::unexpected_packet());
  return tl::unexpected(std::move(status.error()));
}

SftpResult<SftpLimits> limits_of(const Reply& reply) {
  if (reply.type != kExtendedReply) return failure_of<SftpLimits>(reply);
  ByteReader in(reply.body);
  std::array<std::optional<std::uint64_t>, 4> values;
  for (auto& value : values) {
    auto v = in.u64();
    if (!v) return tl::unexpected(malformed());
    if (*v != 0) value = *v;
  }
  return SftpLimits{values[0], values[1], values[2], values[3]};
}

}  // namespace sftp_wire
}  // namespace qor
