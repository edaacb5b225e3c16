#pragma once

// Public keys as the engine describes them: algorithm name, size,
// fingerprint, a one-line summary and the OpenSSH public key line.

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// A public key in the SSH wire encoding (its "blob"), with the comment the
// key carries, if any.
struct PublicKey {
  std::string algorithm;  // the blob's own type name: "ssh-ed25519", "ssh-rsa", ...
  std::vector<std::uint8_t> blob;
  std::string comment;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// The description of one public key.
struct PublicKeyInfo {
  std::string openssh;    // "algorithm base64 [comment]"
  std::string blob;       // the base64 key data alone, as authorized_keys lines are matched
  std::string algorithm;  // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string summary;    // the algorithm, one space and the fingerprint
  std::uint32_t bits = 0;

  friend bool operator==(const PublicKeyInfo&, const PublicKeyInfo&) = default;
};

// True for the OpenSSH certificate types ("...-cert-v01@openssh.com").
bool is_certificate_type(std::string_view algorithm);

// The key type a certificate type certifies: "ssh-ed25519" for
// "ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com" for
// "sk-ssh-ed25519-cert-v01@openssh.com".
std::string certified_type(std::string_view certificate_type);

// Reads a blob: its type name, and for the known types their fields, which
// must fill the blob exactly (for a certificate, also its own fields). Types this program does not know are taken
// as they are.
tl::expected<PublicKey, std::string> parse_public_key_blob(std::span<const std::uint8_t> blob);
// Reads an OpenSSH public key line ("type base64 comment"); the message
// names what is wrong.
tl::expected<PublicKey, std::string> parse_public_key_line(std::string_view line);

// "SHA256:" and the unpadded base64 of the SHA-256 of the blob.
std::string fingerprint_text(const PublicKey& key);
// The key size: the RSA modulus in bits, 1024 for DSA, the curve size for
// ECDSA, 256 for Ed25519, 0 for security keys and any other algorithm.
std::uint32_t key_bits(const PublicKey& key);
std::string openssh_line(const PublicKey& key);
PublicKeyInfo public_key_info(const PublicKey& key);

}  // namespace qor
