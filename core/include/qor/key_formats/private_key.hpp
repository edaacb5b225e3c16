#pragma once

// Decoding private keys in every form users bring them: OpenSSH key files
// (plain and encrypted), PEM PKCS#1 RSA keys (also with the legacy PEM
// encryption), PKCS#8 (plain and encrypted), SEC1 EC keys, and PuTTY key
// files of versions 2 and 3. Key material never reaches the log.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/secret.hpp"
#include "qor/key_formats/public_key.hpp"

struct ssh_key_struct;

namespace qor {

// Key texts larger than this are refused before anything is decoded; the
// largest keys in use (16384-bit RSA in any of the formats) take a fraction
// of it.
inline constexpr std::size_t kMaxKeyTextBytes = 64 * 1024;

// Why a key text did not decode. The message is the decoder's own sentence;
// an encrypted key without a passphrase always says "The key is encrypted".
struct KeyError {
  enum class Kind : std::uint8_t {
    Encrypted,        // a passphrase is needed and none was given
    WrongPassphrase,  // the passphrase does not open the key
    Damaged,          // the text has the form of a key but does not read
    Unsupported,      // a key type or format this program cannot use
    TooLarge,
    NotPrivateKey,  // nothing like a private key
    Unreadable,     // a key file that cannot be read; the message names it
  };
  Kind kind = Kind::Damaged;
  std::string message;

  friend bool operator==(const KeyError&, const KeyError&) = default;
};

inline constexpr std::string_view kKeyIsEncrypted = "The key is encrypted";

// The rule that decides when a passphrase is missing: the decoder's
// encrypted-key error, or a message that mentions "private key is
// encrypted" in any case.
bool is_encrypted_key_error(const KeyError& error);

// A decoded private key, in the SSH library's form for logins, with its
// public half (and the comment the key file carries, if it reads).
class DecodedKey {
 public:
  DecodedKey(DecodedKey&&) noexcept;
  DecodedKey& operator=(DecodedKey&&) noexcept;
  ~DecodedKey();

  const PublicKey& public_key() const noexcept;
  // The SSH library's key; owned by this object.
  ssh_key_struct* native() const noexcept;

  struct Impl;
  explicit DecodedKey(std::unique_ptr<Impl> impl) noexcept;

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes a private key text in any of the forms above. A passphrase is
// used only by an encrypted key.
tl::expected<DecodedKey, KeyError> decode_private_key(std::string_view text,
                                                      std::optional<std::string_view> passphrase);

}  // namespace qor
