#pragma once

// Windows Hello unlock: a second copy of the data key, wrapped under a key
// derived from a Hello key's signature over a stored challenge. The scheme
// relies on the Hello key signing the same challenge the same way every
// time (RSASSA-PKCS1-v1_5). This file holds the backend interface the
// desktop shell registers and the pure cryptography of the wrap; the Linux
// build registers no backend, so Hello reports itself unavailable there.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/vault/vault_header.hpp"

namespace qor {

// The error kinds of the Hello layer.
struct HelloError {
  enum class Kind : std::uint8_t { NotSetUp, Cancelled, KeyNotFound, DeviceLocked, NotDeterministic, Other };

  Kind kind = Kind::Other;
  std::string text;  // Other only

  static HelloError other(std::string text) { return {Kind::Other, std::move(text)}; }
  friend bool operator==(const HelloError&, const HelloError&) = default;
  // The kind's name; Other adds its text as a quoted literal: Other("...").
  std::string debug() const;
};

// The engine error a Hello failure reaches the caller as.
CoreError hello_to_core_error(const HelloError& error);

// Windows Hello as the engine reaches it. Every operation may wait for the
// user, so the engine calls them only on its blocking pool.
class HelloBackend {
 public:
  virtual ~HelloBackend() = default;
  virtual tl::expected<bool, HelloError> is_supported() = 0;
  // Creates (or replaces) the named key and signs the challenge with it.
  virtual tl::expected<SecretBuffer, HelloError> create_key(std::string_view key_name,
                                                            std::span<const std::byte> challenge) = 0;
  virtual tl::expected<SecretBuffer, HelloError> sign(std::string_view key_name,
                                                      std::span<const std::byte> challenge) = 0;
  // A key that does not exist counts as deleted.
  virtual tl::expected<void, HelloError> delete_key(std::string_view key_name) = 0;
};

inline constexpr std::size_t kHelloChallengeBytes = 32;

namespace hello_constants {
// Fixed for every build that shares vault files: a change makes every
// stored Hello wrap unopenable.
inline constexpr std::string_view kChallengeText = "Qorvane vault unlock with Windows Hello version 1\n";
inline constexpr std::string_view kDerivationLabel = "qor-hello-kek-v1";
inline constexpr std::string_view kWrapTag = "qor-hello-key";
static_assert(kChallengeText.size() == 50 && kDerivationLabel.size() == 16 && kWrapTag.size() == 13);
}  // namespace hello_constants

// The bytes the Hello key signs: the challenge text, then the random bytes.
SecretBuffer hello_challenge(std::span<const std::byte> random_bytes);

// HKDF-SHA-256 of the signature, salted with the challenge's random bytes.
tl::expected<SecretBuffer, HelloError> derive_hello_kek(std::span<const std::byte> signature,
                                                        std::span<const std::byte> salt);

tl::expected<HelloWrap, CoreError> hello_wrap_key(const SecretBuffer& data_key, std::span<const std::byte> signature,
                                                  std::string_view key_name,
                                                  std::span<const std::byte> challenge_random);

// The data key; none when the signature does not open the wrap (the Hello
// key was replaced or reset); an error when the stored wrap is malformed.
tl::expected<std::optional<SecretBuffer>, CoreError> hello_unwrap_key(const HelloWrap& wrap,
                                                                      std::span<const std::byte> signature);

// The reply of `vaultHelloStatus`, `vaultHelloEnable` and `vaultHelloDisable`.
struct HelloStatus {
  bool supported = false;
  bool available = false;
  bool enabled = false;
  bool password_set = false;
  bool key_lost = false;

  friend bool operator==(const HelloStatus&, const HelloStatus&) = default;

  static constexpr auto json_fields() {
    return json::record(
        "HelloStatus", json::field("supported", &HelloStatus::supported),
        json::field("available", &HelloStatus::available), json::field("enabled", &HelloStatus::enabled),
        json::field("passwordSet", &HelloStatus::password_set), json::field("keyLost", &HelloStatus::key_lost));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::HelloStatus>;
