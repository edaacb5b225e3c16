#pragma once

// The OpenSSH private key file ("openssh-key-v1"): its public part is in
// the clear, its private part is encrypted when the key has a passphrase.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/secret.hpp"

namespace qor::keys_detail {

inline constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

struct OpensshContainer {
  std::string cipher;  // "none" when not encrypted
  std::string kdf;     // "none" or "bcrypt"
  std::uint32_t kdf_rounds = 0;
  std::vector<std::uint8_t> kdf_salt;
  std::vector<std::uint8_t> public_blob;
  SecretBuffer private_section;  // plain when the cipher is "none"
  // The authentication tag that follows the private part when its cipher
  // is an AEAD one (chacha20-poly1305, AES-GCM); empty otherwise.
  std::vector<std::uint8_t> tag;

  bool encrypted() const { return cipher != "none"; }
};

// The base64 body between the armour lines of a PEM-style text; none when
// the armour is missing or the body is not base64.
std::optional<SecretBuffer> pem_body(std::string_view text, std::string_view begin, std::string_view end);

// Reads the container; the message says what is wrong with it.
tl::expected<OpensshContainer, std::string> parse_openssh_container(std::string_view text);

// The comment stored with a plain key; none for an encrypted one or a key
// type whose private fields are not known here.
std::optional<std::string> openssh_comment(const OpensshContainer& container);

// Whether the private part is sealed with an AEAD cipher, which this
// program opens itself: the SSH library reads neither the tag nor these
// ciphers in key files.
bool sealed_with_aead(const OpensshContainer& container);

// The private part of an AEAD-sealed container, checked against its tag and
// decrypted with the key and IV bcrypt derives from the passphrase; none
// when the tag does not match, which a wrong passphrase and a changed file
// both give.
std::optional<SecretBuffer> open_sealed_section(const OpensshContainer& container, std::string_view passphrase);

// The container text of a key whose private part is plain (check words,
// fields, comment and padding, as a decrypted section holds them).
SecretBuffer plain_container_text(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> section);

// A plain (unencrypted) container text for one key: `private_fields` is the
// key's private encoding (its type name and fields), followed here by the
// comment and the padding. Lines of 70 characters, LF endings.
SecretBuffer build_openssh_text(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> private_fields,
                                std::string_view comment);

// A plain container text encrypted with the passphrase as ssh-keygen
// encrypts a new key: aes256-ctr, bcrypt with a fresh 16-byte salt and
// `rounds`, the private part padded to the cipher's block.
tl::expected<SecretBuffer, std::string> encrypt_openssh_text(std::string_view text, std::string_view passphrase,
                                                             std::uint32_t rounds);

// A plain container text with its key's comment replaced.
tl::expected<SecretBuffer, std::string> with_comment(std::string_view text, std::string_view comment);

}  // namespace qor::keys_detail
