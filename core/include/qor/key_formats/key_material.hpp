#pragma once

// The engine's knowledge of SSH keys: reading key texts and files into
// their public description, the public key of a stored credential, key
// generation, and the check that a key credential can be used without
// asking the user anything.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "qor/activity/activity.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/inventory/stored_secret.hpp"
#include "qor/keys/key_records.hpp"
#include "qor/key_formats/private_key.hpp"
#include "qor/key_formats/public_key.hpp"

namespace qor {

// The public description of a private key text. An OpenSSH key file states
// its public key in the clear, so an encrypted one is described without its
// passphrase; every other form is decoded with the passphrase.
tl::expected<PublicKeyInfo, CoreError> read_key_text(std::string_view text, std::optional<std::string_view> passphrase);
// The summary of a key that must decode (with its passphrase when it is
// encrypted).
tl::expected<std::string, CoreError> key_summary(std::string_view text, std::optional<std::string_view> passphrase);
// The public key of a stored secret: a stored key, or a key file (or the
// ".pub" file beside it); agents and passwords have none to give.
tl::expected<PublicKeyInfo, CoreError> secret_public_key(const StoredSecret& secret);
// The private key of a key credential, decoded with what is stored.
tl::expected<DecodedKey, KeyError> decode_stored_key(const StoredSecret& secret);

struct GeneratedKeyPair {
  SecretBuffer private_text;  // OpenSSH format, unencrypted, LF line ends
  PublicKeyInfo info;
};
// A new Ed25519 key, or a new 4096-bit RSA key, with the comment.
tl::expected<GeneratedKeyPair, CoreError> generate_key_pair(KeyType type, std::string_view comment);

// A decoded key as OpenSSH private key text encrypted with the passphrase
// (aes256-ctr, the bcrypt KDF with a fresh salt), LF line ends.
tl::expected<SecretBuffer, CoreError> encrypt_private_key(const DecodedKey& key, std::string_view passphrase);

}  // namespace qor
