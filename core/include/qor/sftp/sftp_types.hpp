#pragma once

// What the SFTP client (protocol version 3) hands its callers: status codes,
// open flags, errors, attributes and names. Free of the runtime, so the
// reply parser can be built on its own.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qor {

// Status codes of the protocol that callers look at.
inline constexpr std::uint32_t kSftpOk = 0;
inline constexpr std::uint32_t kSftpEof = 1;
inline constexpr std::uint32_t kSftpNoSuchFile = 2;
inline constexpr std::uint32_t kSftpPermissionDenied = 3;
inline constexpr std::uint32_t kSftpFailure = 4;
inline constexpr std::uint32_t kSftpOpUnsupported = 8;

// Open flags.
inline constexpr std::uint32_t kSftpRead = 0x01;
inline constexpr std::uint32_t kSftpWrite = 0x02;
inline constexpr std::uint32_t kSftpAppend = 0x04;
inline constexpr std::uint32_t kSftpCreate = 0x08;
inline constexpr std::uint32_t kSftpTruncate = 0x10;
inline constexpr std::uint32_t kSftpExclusive = 0x20;

struct SftpError {
  enum class Kind : std::uint8_t {
    Status,      // the server answered with a failure status
    TimedOut,    // no reply within the request time-out
    Io,          // the channel or connection failed
    Limit,       // a limit the server announced would be exceeded
    Unexpected,  // a reply of a type the request does not take
    Protocol,    // any other misbehaviour of the server
  };
  Kind kind = Kind::Protocol;
  std::uint32_t status = 0;
  std::string text;

  static SftpError of_status(std::uint32_t code, std::string message) { return {Kind::Status, code, std::move(message)}; }
  static SftpError timed_out() { return {Kind::TimedOut, 0, {}}; }
  static SftpError io(std::string detail) { return {Kind::Io, 0, std::move(detail)}; }
  static SftpError limit(std::string detail) { return {Kind::Limit, 0, std::move(detail)}; }
  static SftpError unexpected_packet() { return {Kind::Unexpected, 0, {}}; }
  static SftpError protocol(std::string detail) { return {Kind::Protocol, 0, std::move(detail)}; }

  // The client's own description: the server's message for a status, else
  // "the server did not answer in time", "I/O: …", "Limit exceeded: …",
  // "Unexpected packet" or the description of the misbehaviour.
  std::string message() const;
};

template <class T>
using SftpResult = tl::expected<T, SftpError>;

// An attribute set of protocol version 3; absent fields were not sent.
struct SftpAttributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;
};

struct SftpName {
  std::string name;
  SftpAttributes attributes;
};

struct SftpLimits {
  std::optional<std::uint64_t> max_packet_length;
  std::optional<std::uint64_t> max_read_length;
  std::optional<std::uint64_t> max_write_length;
  std::optional<std::uint64_t> max_open_handles;
};

// What the server offered when the client started; fixed for its life.
struct SftpCapabilities {
  SftpLimits limits;
  bool hardlink = false;
  bool fsync = false;
  bool statvfs = false;
  bool expand_path = false;
  // lsetstat@openssh.com: SETSTAT on a link itself, not on its target.
  bool lsetstat = false;
  // posix-rename@openssh.com: a rename that replaces the target at once.
  bool posix_rename = false;
};

}  // namespace qor
