#pragma once

// Steps shared by the decoders of the different key formats.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/secret.hpp"
#include "qor/key_formats/private_key.hpp"

namespace qor::keys_detail {

// What a passphrase that does not open an encrypted key reads as: a wrong
// passphrase and a changed file look the same to a cipher.
inline constexpr std::string_view kWrongPassphrase = "the passphrase is wrong, or the key is damaged";

inline tl::unexpected<KeyError> key_error(KeyError::Kind kind, std::string message) {
  return tl::unexpected(KeyError{kind, std::move(message)});
}

// The first private-key block of a text (its BEGIN line up to its END
// line, or to the end of the text when that is missing), wherever it stands:
// openssl writes EC parameters, bag attributes or certificates around a
// key. Line ends come out as LF, which every reader of the block takes.
// None when the text has no such block.
std::optional<SecretBuffer> private_key_block(std::string_view text);

// The SSH library's one-time set-up; every use of its key functions goes
// after it.
void ensure_library();

// Hands a key text the SSH library reads to it. `public_blob`, when given,
// is the public key the file states, which the decoded key must match.
tl::expected<DecodedKey, KeyError> import_with_library(std::string_view text,
                                                       std::optional<std::string_view> passphrase,
                                                       std::optional<std::string> comment,
                                                       const std::vector<std::uint8_t>* public_blob);

// PEM keys (PKCS#1, PKCS#8, SEC1): decoded first with OpenSSL, which tells a
// wrong passphrase from a damaged file and names the key's type; only the
// types SSH can use pass.
tl::expected<void, KeyError> check_pem_key(std::string_view text, std::optional<std::string_view> passphrase);

// Proves that a decoded key's parts belong together and to the public key
// it states: a file changed in its private part can otherwise still decode,
// into a key that no server accepts. Keys the check cannot see into
// (security keys) pass.
tl::expected<void, KeyError> check_key_pair(ssh_key_struct* key, const PublicKey& public_key);

// A PuTTY key file, checked against its MAC and decrypted, as a plain
// OpenSSH key text for the SSH library.
struct PlainKey {
  SecretBuffer openssh_text;
  std::vector<std::uint8_t> public_blob;
  std::string comment;
};
tl::expected<PlainKey, KeyError> decode_putty_key(std::string_view text, std::optional<std::string_view> passphrase);

// The highest work factors accepted from a key file; a file may name any,
// and an untrusted one must not tie the engine up for minutes.
inline constexpr std::uint32_t kMaxBcryptRounds = 1024;
inline constexpr std::uint32_t kMaxArgon2MemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kMaxArgon2Passes = 1000;
inline constexpr std::uint32_t kMaxArgon2Lanes = 64;

}  // namespace qor::keys_detail

namespace qor {

// The text of a passphrase that may be absent, as the key readers take it.
inline std::optional<std::string_view> view_of(const std::optional<SecretBuffer>& text) {
  if (!text) return std::nullopt;
  return text->view();
}

}  // namespace qor
