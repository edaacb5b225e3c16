#include "qor/vault/hello.hpp"

#include <array>
#include <vector>

#include "crypto.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/log/log.hpp"
#include "qor/base/base64.hpp"

namespace qor {

template struct json::Codec<HelloStatus>;

namespace {

using vault_detail::uc;

constexpr std::size_t kKekBytes = 32;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kDataKeyLength = 32;

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// HMAC-SHA-256 over the concatenation of `parts`; libsodium hashes keys
// longer than a block first, as HMAC prescribes.
void hmac_sha256(std::span<const std::byte> key, std::initializer_list<std::span<const std::byte>> parts,
                 std::span<std::byte, crypto_auth_hmacsha256_BYTES> out) {
  crypto_auth_hmacsha256_state state;
  static const unsigned char empty = 0;
  crypto_auth_hmacsha256_init(&state, key.empty() ? &empty : uc(key.data()), key.size());
  for (auto part : parts) crypto_auth_hmacsha256_update(&state, part.empty() ? &empty : uc(part.data()), part.size());
  crypto_auth_hmacsha256_final(&state, uc(out.data()));
  sodium_memzero(&state, sizeof state);
}

// The wrap tag followed by the key name.
std::string associated_data(std::string_view key_name) {
  std::string ad(hello_constants::kWrapTag);
  ad.append(key_name);
  return ad;
}

CoreError signature_too_short(const HelloError& error) { return hello_to_core_error(error); }

}  // namespace

std::string HelloError::debug() const {
  switch (kind) {
    case Kind::NotSetUp:
      return "NotSetUp";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::KeyNotFound:
      return "KeyNotFound";
    case Kind::DeviceLocked:
      return "DeviceLocked";
    case Kind::NotDeterministic:
      return "NotDeterministic";
    case Kind::Other:
      return "Other(" + quote_log_text(text) + ")";
  }
  return "Other";
}

CoreError hello_to_core_error(const HelloError& error) {
  switch (error.kind) {
    case HelloError::Kind::NotSetUp:
      return CoreError::hello_unavailable(
          "Windows Hello is not set up on this PC. Set up a PIN, fingerprint or face in Windows Settings > Accounts > "
          "Sign-in options, then try again.");
    case HelloError::Kind::Cancelled:
      return CoreError::cancelled();
    case HelloError::Kind::KeyNotFound:
      return CoreError::hello_key_lost();
    case HelloError::Kind::DeviceLocked:
      return CoreError::hello_unavailable("Windows Hello is locked after too many attempts. Use your app password.");
    case HelloError::Kind::NotDeterministic:
      return CoreError::hello_unavailable(
          "This PC's Windows Hello key does not sign the same way twice, so it cannot protect the vault key. Use your "
          "app password.");
    case HelloError::Kind::Other:
      break;
  }
  return CoreError::hello_unavailable("Windows Hello failed: " + error.text);
}

SecretBuffer hello_challenge(std::span<const std::byte> random_bytes) {
  SecretBuffer out;
  out.reserve(hello_constants::kChallengeText.size() + random_bytes.size());
  out.append(hello_constants::kChallengeText);
  out.append(random_bytes);
  return out;
}

tl::expected<SecretBuffer, HelloError> derive_hello_kek(std::span<const std::byte> signature,
                                                        std::span<const std::byte> salt) {
  if (signature.size() < kKekBytes) return tl::unexpected(HelloError::other("the signature is too short"));
  vault_detail::ensure_sodium();
  std::array<std::byte, crypto_auth_hmacsha256_BYTES> prk{};
  hmac_sha256(salt, {signature}, prk);
  const std::array<std::byte, 1> counter{std::byte{0x01}};
  SecretBuffer kek;
  kek.resize(kKekBytes);
  hmac_sha256(prk, {as_bytes(hello_constants::kDerivationLabel), counter},
              std::span<std::byte, crypto_auth_hmacsha256_BYTES>(kek.data(), crypto_auth_hmacsha256_BYTES));
  sodium_memzero(prk.data(), prk.size());
  return kek;
}

tl::expected<HelloWrap, CoreError> hello_wrap_key(const SecretBuffer& data_key, std::span<const std::byte> signature,
                                                  std::string_view key_name,
                                                  std::span<const std::byte> challenge_random) {
  auto kek = derive_hello_kek(signature, challenge_random);
  if (!kek) return tl::unexpected(signature_too_short(kek.error()));
  std::array<std::byte, kNonceBytes> nonce{};
  vault_detail::random_bytes(nonce);
  const auto ad = associated_data(key_name);
  std::vector<std::byte> sealed(data_key.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(uc(sealed.data()), &sealed_len, uc(data_key.data()), data_key.size(),
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                                 uc(nonce.data()), uc(kek->data())) != 0) {
    return tl::unexpected(CoreError::internal("aead::Error"));
  }
  sealed.resize(sealed_len);
  HelloWrap wrap;
  wrap.version = 1;
  wrap.key_name = std::string(key_name);
  wrap.challenge = base64_encode(challenge_random);
  wrap.nonce = base64_encode(nonce);
  wrap.wrapped_key = base64_encode(sealed);
  return wrap;
}

tl::expected<std::optional<SecretBuffer>, CoreError> hello_unwrap_key(const HelloWrap& wrap,
                                                                      std::span<const std::byte> signature) {
  auto challenge = base64_decode(wrap.challenge);
  if (!challenge) return tl::unexpected(CoreError::internal(challenge.error()));
  auto nonce = base64_decode(wrap.nonce);
  if (!nonce) return tl::unexpected(CoreError::internal(nonce.error()));
  auto sealed = base64_decode(wrap.wrapped_key);
  if (!sealed) return tl::unexpected(CoreError::internal(sealed.error()));
  if (nonce->size() != kNonceBytes) return tl::unexpected(CoreError::internal("the Windows Hello nonce is malformed"));
  auto kek = derive_hello_kek(signature, challenge->bytes());
  if (!kek) return tl::unexpected(signature_too_short(kek.error()));
  const auto ad = associated_data(wrap.key_name);
  if (sealed->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::optional<SecretBuffer>();
  SecretBuffer plain;
  plain.resize(sealed->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(uc(plain.data()), &plain_len, nullptr, uc(sealed->data()),
                                                 sealed->size(), reinterpret_cast<const unsigned char*>(ad.data()),
                                                 ad.size(), uc(nonce->data()), uc(kek->data())) != 0) {
    return std::optional<SecretBuffer>();
  }
  plain.resize(plain_len);
  if (plain.size() != kDataKeyLength) {
    return tl::unexpected(CoreError::internal("the Windows Hello copy of the data key has the wrong length"));
  }
  return std::optional<SecretBuffer>(std::move(plain));
}

}  // namespace qor
