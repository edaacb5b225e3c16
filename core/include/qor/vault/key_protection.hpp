#pragma once

// Turning the 32-byte data key into the protected form kept in the vault
// file, and back: wrapped under a key derived from the app password (Argon2id
// + XChaCha20-Poly1305), or under a random secret kept in a Secret Service
// keyring. Nothing here takes a lock or touches the vault file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/vault/secret_store.hpp"
#include "qor/vault/vault_header.hpp"

namespace qor {

inline constexpr std::size_t kVaultKeyBytes = 32;
inline constexpr std::size_t kVaultNonceBytes = 24;
inline constexpr std::size_t kVaultSaltBytes = 16;

// The parameters new headers get: 64 MiB, 3 passes, 1 lane.
inline constexpr std::uint32_t kDefaultKdfMemoryKib = 65536;
inline constexpr std::uint32_t kDefaultKdfPasses = 3;
inline constexpr std::uint32_t kDefaultKdfLanes = 1;

// Upper bounds on parameters read back from a vault file. The file is not
// authenticated, so a damaged or crafted one could otherwise make the unlock
// allocate any amount of memory or run for hours before the password check
// fails. They leave room for sixteen times the work of the defaults.
inline constexpr std::uint32_t kMaxKdfMemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kMaxKdfPasses = 64;
inline constexpr std::uint32_t kMaxKdfLanes = 64;
inline constexpr std::uint64_t kMaxKdfWork =
    std::uint64_t{kDefaultKdfMemoryKib} * kDefaultKdfPasses * 16;  // KiB x passes

// The keystore the engine can use on this machine: its kind and, for
// SecretService, the keyring.
struct Keystore {
  KeystoreKind kind = KeystoreKind::None;
  std::shared_ptr<SecretStore> secret_store;
};

// A new header protecting `data_key`: mode "password" when a password is
// given, else the keystore's mode.
tl::expected<VaultHeader, CoreError> vault_wrap_key(const SecretBuffer& data_key, const SecretBuffer* password,
                                                    const Keystore& keystore);

// The data key of a header. `data_dir` is only named in one message.
tl::expected<SecretBuffer, CoreError> unwrap_data_key(const VaultHeader& header, const SecretBuffer* password,
                                                      const Keystore& keystore, const std::filesystem::path& data_dir);

// Argon2id (version 0x13) over the password's UTF-8 bytes and the salt, 32
// bytes out; the parameters are checked, lower and upper bounds, first.
tl::expected<SecretBuffer, CoreError> derive_password_kek(const SecretBuffer& password, const KdfParams& params);

// The one Argon2 step every passphrase derivation of the program takes (the
// vault, backup files, PuTTY key files): version 0x13, no secret value and
// no associated data, `out_bytes` out. Callers check their own bounds first;
// this refuses only what Argon2 itself refuses, with its text, and an
// allocation that fails is such a refusal, not a stop of the program.
enum class Argon2Variant : std::uint8_t { D, I, Id };
struct Argon2Costs {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};
tl::expected<SecretBuffer, std::string> argon2_derive(Argon2Variant variant, std::span<const std::byte> password,
                                                      std::span<const std::byte> salt, const Argon2Costs& costs,
                                                      std::size_t out_bytes);

// XChaCha20-Poly1305 with the caller's 32-byte key and 24-byte nonce and
// `associated` as associated data: the ciphertext followed by the tag.
tl::expected<std::vector<std::byte>, CoreError> aead_seal(std::span<const std::byte> key,
                                                          std::span<const std::byte> nonce,
                                                          std::span<const std::byte> plain,
                                                          std::span<const std::byte> associated);
// The plaintext, or none when the key, nonce or tag do not fit or the
// authentication fails.
std::optional<SecretBuffer> aead_open(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                      std::span<const std::byte> sealed, std::span<const std::byte> associated);

struct WrappedKey {
  std::string wrapped_key;  // base64 of ciphertext and tag
  std::string nonce;        // base64
};

// XChaCha20-Poly1305 with a fresh nonce; `label` is the associated data.
tl::expected<WrappedKey, CoreError> aead_wrap_key(const SecretBuffer& kek, const SecretBuffer& data_key,
                                                  std::string_view label);

// The plaintext, or none when the authentication fails (the caller decides
// what that means); a malformed nonce is an error.
tl::expected<std::optional<SecretBuffer>, CoreError> aead_unwrap_key(const SecretBuffer& kek,
                                                                     std::span<const std::byte> wrapped,
                                                                     const std::optional<std::string>& nonce,
                                                                     std::string_view label);

// Deletes the header's keyring entry, if it has one and the keystore is a
// keyring. A failure is only logged: the header that named it is already
// out of use.
void remove_keystore_entry(const Keystore& keystore, const VaultHeader& header);

namespace vault_labels {
// Associated data of the two wraps: a wrap made under one never opens under
// the other. Fixed for every build that reads the same vault files.
inline constexpr std::string_view kPassword = "qorvane-pw-1";
inline constexpr std::string_view kKeyring = "qorvane-keyring-wrap";
static_assert(kPassword.size() == 12 && kKeyring.size() == 20);
}  // namespace vault_labels

}  // namespace qor
