#include "qor/key_formats/public_key.hpp"

#include <sodium.h>

#include <array>

#include "encoding.hpp"
#include "qor/base/text.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor {
namespace {

struct Curve {
  std::string_view algorithm;
  std::string_view name;
  std::uint32_t bits;
  std::size_t point_bytes;  // an uncompressed point: 1 + 2 * field bytes
};

constexpr std::array<Curve, 3> kCurves{{
    {"ecdsa-sha2-nistp256", "nistp256", 256, 65},
    {"ecdsa-sha2-nistp384", "nistp384", 384, 97},
    {"ecdsa-sha2-nistp521", "nistp521", 521, 133},
}};

const Curve* curve_of(std::string_view algorithm) {
  for (const Curve& curve : kCurves) {
    if (curve.algorithm == algorithm) return &curve;
  }
  return nullptr;
}

std::uint32_t bit_length(std::span<const std::uint8_t> magnitude) {
  if (magnitude.empty()) return 0;
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude.size() - 1) * 8;
  for (std::uint8_t top = magnitude[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

// Reads the fields after the type name; false when they do not fit.
bool read_key_fields(ByteReader& in, std::string_view algorithm) {
  if (algorithm == "ssh-ed25519") {
    auto key = in.string();
    return key && key->size() == 32;
  }
  if (algorithm == "ssh-rsa") {
    auto e = in.mpint();
    auto n = in.mpint();
    return e && n && !e->empty() && !n->empty();
  }
  if (algorithm == "ssh-dss") {
    for (int i = 0; i < 4; ++i) {
      if (!in.mpint()) return false;
    }
    return true;
  }
  if (const Curve* curve = curve_of(algorithm)) {
    auto name = in.text();
    auto point = in.string();
    return name && *name == curve->name && point && point->size() == curve->point_bytes;
  }
  if (algorithm == "sk-ecdsa-sha2-nistp256@openssh.com") {
    auto name = in.text();
    auto point = in.string();
    auto application = in.string();
    return name && *name == "nistp256" && point && point->size() == 65 && application;
  }
  if (algorithm == "sk-ssh-ed25519@openssh.com") {
    auto key = in.string();
    auto application = in.string();
    return key && key->size() == 32 && application;
  }
  in.bytes(in.remaining());  // an algorithm this program does not know
  return true;
}

constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

// An OpenSSH certificate: a nonce, the certified key's fields, then the
// certificate's own fields, which must end the blob.
bool read_certificate_fields(ByteReader& in, std::string_view type) {
  const std::string base = certified_type(type);
  in.string();  // nonce
  if (!read_key_fields(in, base)) return false;
  in.u64();     // serial
  in.u32();     // user or host certificate
  in.string();  // key id
  in.string();  // principals
  in.u64();     // valid after
  in.u64();     // valid before
  in.string();  // critical options
  in.string();  // extensions
  in.string();  // reserved
  auto signer = in.string();
  auto signature = in.string();
  return !in.failed() && signer && !signer->empty() && signature && !signature->empty();
}

}  // namespace

bool is_certificate_type(std::string_view algorithm) {
  return algorithm.size() > kCertSuffix.size() && algorithm.ends_with(kCertSuffix);
}

std::string certified_type(std::string_view certificate_type) {
  std::string base(certificate_type.substr(0, certificate_type.size() - kCertSuffix.size()));
  if (base.starts_with("sk-")) base += "@openssh.com";
  return base;
}

tl::expected<PublicKey, std::string> parse_public_key_blob(std::span<const std::uint8_t> blob) {
  ByteReader in(blob);
  auto algorithm = in.text();
  if (!algorithm || algorithm->empty()) return tl::unexpected(std::string("the key data is damaged"));
  const bool read =
      is_certificate_type(*algorithm) ? read_certificate_fields(in, *algorithm) : read_key_fields(in, *algorithm);
  if (!read || !in.at_end()) {
    return tl::unexpected("the " + std::string(*algorithm) + " key data is damaged");
  }
  return PublicKey{std::string(*algorithm), std::vector<std::uint8_t>(blob.begin(), blob.end()), {}};
}

tl::expected<PublicKey, std::string> parse_public_key_line(std::string_view line) {
  std::string_view rest = trim_white_space(line);
  const std::size_t type_end = rest.find_first_of(" \t");
  if (rest.empty() || type_end == std::string_view::npos) {
    return tl::unexpected(std::string("not a public key line (expected the key type and its base64 data)"));
  }
  const std::string_view type = rest.substr(0, type_end);
  rest = trim_white_space(rest.substr(type_end));
  const std::size_t data_end = rest.find_first_of(" \t");
  const std::string_view data = rest.substr(0, data_end);
  const std::string_view comment = data_end == std::string_view::npos ? "" : trim_white_space(rest.substr(data_end));
  auto blob = keys_detail::base64_decode(data);
  if (!blob || blob->empty()) return tl::unexpected(std::string("the key data is not valid base64"));
  auto key = parse_public_key_blob(keys_detail::bytes_of(*blob));
  if (!key) return key;
  if (key->algorithm != type) {
    return tl::unexpected("the line names a " + std::string(type) + " key but holds a " + key->algorithm + " key");
  }
  key->comment = std::string(comment);
  return key;
}

std::string fingerprint_text(const PublicKey& key) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), key.blob.data(), key.blob.size());
  return "SHA256:" + keys_detail::base64_encode(digest, false);
}

std::uint32_t key_bits(const PublicKey& key) {
  if (key.algorithm == "ssh-ed25519") return 256;
  if (key.algorithm == "ssh-dss") return 1024;
  if (const Curve* curve = curve_of(key.algorithm)) return curve->bits;
  if (key.algorithm == "ssh-rsa") {
    ByteReader in(key.blob);
    in.text();
    in.mpint();
    auto n = in.mpint();
    return n ? bit_length(*n) : 0;
  }
  return 0;
}

std::string openssh_line(const PublicKey& key) {
  std::string line = key.algorithm + " " + keys_detail::base64_encode(key.blob);
  if (!key.comment.empty()) line += " " + key.comment;
  return std::string(trim_white_space(line));
}

PublicKeyInfo public_key_info(const PublicKey& key) {
  PublicKeyInfo info;
  info.openssh = openssh_line(key);
  info.blob = keys_detail::base64_encode(key.blob);
  info.algorithm = key.algorithm;
  info.summary = key.algorithm + " " + fingerprint_text(key);
  info.bits = key_bits(key);
  return info;
}

}  // namespace qor
