#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// One trusted SSH host key, as listed to the interface (no public key).
struct KnownHostRecord {
  Uuid id;
  std::string host_pattern;  // "address" for port 22, else "[address]:port"
  std::string key_type;      // "ssh-ed25519", ...
  std::string fingerprint;   // "SHA256:..."
  std::string source;        // "approved", "imported" or "discovery"; any text reads
  std::int64_t added_at = 0;

  friend bool operator==(const KnownHostRecord&, const KnownHostRecord&) = default;

  static constexpr auto json_fields() {
    using K = KnownHostRecord;
    return json::record("KnownHostRecord", json::field("id", &K::id), json::field("hostPattern", &K::host_pattern),
                        json::field("keyType", &K::key_type), json::field("fingerprint", &K::fingerprint),
                        json::field("source", &K::source), json::field("addedAt", &K::added_at));
  }
};

// The backup form, which carries the public key as well; every key is
// required.
struct KnownHostBackup {
  Uuid id;
  std::string host_pattern;
  std::string key_type;
  std::string fingerprint;
  std::string public_key;
  std::string source;
  std::int64_t added_at = 0;

  friend bool operator==(const KnownHostBackup&, const KnownHostBackup&) = default;

  static constexpr auto json_fields() {
    using K = KnownHostBackup;
    return json::record("KnownHostRecord", json::field("id", &K::id), json::field("hostPattern", &K::host_pattern),
                        json::field("keyType", &K::key_type), json::field("fingerprint", &K::fingerprint),
                        json::field("publicKey", &K::public_key), json::field("source", &K::source),
                        json::field("addedAt", &K::added_at));
  }
};

// The OpenSSH known-hosts name of a server: the address alone on port 22,
// "[address]:port" on any other port.
std::string known_host_pattern(std::string_view address, std::uint16_t port);

}  // namespace qor

extern template struct qor::json::Codec<qor::KnownHostRecord>;
extern template struct qor::json::Codec<qor::KnownHostBackup>;
