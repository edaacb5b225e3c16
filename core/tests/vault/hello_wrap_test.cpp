#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <vector>

#include "qor/base/base64.hpp"
#include "qor/vault/hello.hpp"

namespace qor {
namespace {

std::vector<std::byte> bytes(std::size_t n, unsigned char seed) {
  std::vector<std::byte> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(seed + i * 3);
  return out;
}

SecretBuffer data_key() {
  auto b = bytes(32, 7);
  return SecretBuffer(std::span<const std::byte>(b));
}

// HKDF-SHA-256 as OpenSSL computes it, for comparison.
std::vector<unsigned char> openssl_hkdf(std::span<const std::byte> ikm, std::span<const std::byte> salt,
                                        std::string_view info) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::vector<unsigned char> out(32);
  std::size_t len = out.size();
  const unsigned char empty = 0;
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()), 1);
  EXPECT_EQ(
      EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.empty() ? &empty : reinterpret_cast<const unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size())),
      1);
  EXPECT_EQ(
      EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(ikm.data()), static_cast<int>(ikm.size())),
      1);
  EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                        static_cast<int>(info.size())),
            1);
  EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &len), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

TEST(HelloWrap, KeyDerivationIsHkdfSha256OverTheSignature) {
  const auto signature = bytes(256, 1);
  // Salts shorter than, equal to and longer than an HMAC block.
  for (std::size_t salt_size : {0u, 32u, 64u, 100u}) {
    const auto salt = bytes(salt_size, 40);
    auto kek = derive_hello_kek(signature, salt);
    ASSERT_TRUE(kek);
    const auto expected = openssl_hkdf(signature, salt, hello_constants::kDerivationLabel);
    EXPECT_EQ(std::string(kek->view()), std::string(expected.begin(), expected.end())) << salt_size;
  }
}

TEST(HelloWrap, SignaturesShorterThan32BytesAreRefused) {
  const auto salt = bytes(32, 2);
  auto short_kek = derive_hello_kek(bytes(31, 1), salt);
  ASSERT_FALSE(short_kek);
  EXPECT_EQ(short_kek.error(), HelloError::other("the signature is too short"));
  EXPECT_TRUE(derive_hello_kek(bytes(32, 1), salt));

  auto wrap = hello_wrap_key(data_key(), bytes(31, 1), "qor-vault-0001020304050607", salt);
  ASSERT_FALSE(wrap);
  EXPECT_EQ(wrap.error(), CoreError::hello_unavailable("Windows Hello failed: the signature is too short"));
}

TEST(HelloWrap, WrapsFreshlyAndOpensOnlyWithTheSameSignatureAndName) {
  const auto signature = bytes(256, 11);
  const auto random = bytes(kHelloChallengeBytes, 5);
  const std::string name = "qor-vault-0001020304050607";
  auto first = hello_wrap_key(data_key(), signature, name, random);
  auto second = hello_wrap_key(data_key(), signature, name, random);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->key_name, name);
  EXPECT_EQ(first->challenge, base64_encode(random));
  EXPECT_EQ(first->challenge.size(), 44u);
  EXPECT_EQ(first->nonce.size(), 32u);
  EXPECT_EQ(first->wrapped_key.size(), 64u);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->wrapped_key, second->wrapped_key);

  for (const HelloWrap* wrap : {&*first, &*second}) {
    auto key = hello_unwrap_key(*wrap, signature);
    ASSERT_TRUE(key && *key);
    EXPECT_TRUE(**key == data_key());
  }
  auto other_signature = hello_unwrap_key(*first, bytes(256, 12));
  ASSERT_TRUE(other_signature);
  EXPECT_FALSE(*other_signature);

  HelloWrap renamed = *first;
  renamed.key_name.back() = '8';
  auto with_other_name = hello_unwrap_key(renamed, signature);
  ASSERT_TRUE(with_other_name);
  EXPECT_FALSE(*with_other_name) << "the key name is bound to the wrap";

  HelloWrap other_version = *first;
  other_version.version = 9;
  auto any_version = hello_unwrap_key(other_version, signature);
  ASSERT_TRUE(any_version && *any_version);
}

TEST(HelloWrap, AStoredChallengeOfAnotherLengthIsUsedAsItIs) {
  const auto random = bytes(20, 9);
  auto challenge = hello_challenge(random);
  ASSERT_EQ(challenge.size(), 70u);
  EXPECT_EQ(challenge.view().substr(0, 50), hello_constants::kChallengeText);
  EXPECT_EQ(challenge.view().back(), static_cast<char>(std::to_integer<unsigned char>(random.back())));

  auto wrap = hello_wrap_key(data_key(), bytes(64, 3), "qor-vault-aaaaaaaaaaaaaaaa", random);
  ASSERT_TRUE(wrap);
  auto key = hello_unwrap_key(*wrap, bytes(64, 3));
  ASSERT_TRUE(key && *key);
}

TEST(HelloWrap, MalformedStoredWrapsFailInOrder) {
  auto good = hello_wrap_key(data_key(), bytes(64, 3), "qor-vault-aaaaaaaaaaaaaaaa", bytes(32, 1));
  ASSERT_TRUE(good);
  HelloWrap bad_challenge = *good;
  bad_challenge.challenge = "***";
  HelloWrap short_nonce_bad_key = *good;
  short_nonce_bad_key.nonce = "AAECAwQFBgcICQoL";
  short_nonce_bad_key.wrapped_key = "%%%%";
  HelloWrap short_nonce = *good;
  short_nonce.nonce = "AAECAwQFBgcICQoL";

  struct Case {
    const char* what;
    HelloWrap wrap;
    std::string message;
  };
  const Case cases[] = {
      {"challenge", bad_challenge, "invalid base64 length 3"},
      {"key before nonce length", short_nonce_bad_key, "invalid base64 character '%' at offset 0"},
      {"12-byte nonce", short_nonce, "the Windows Hello nonce is malformed"},
  };
  for (const Case& c : cases) {
    auto key = hello_unwrap_key(c.wrap, bytes(64, 3));
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error(), CoreError::internal(c.message)) << c.what;
  }
  auto short_signature = hello_unwrap_key(*good, bytes(31, 3));
  ASSERT_FALSE(short_signature);
  EXPECT_EQ(short_signature.error().kind(), CoreError::Kind::HelloUnavailable);
}

TEST(HelloWrap, AWrapHoldingOtherThan32BytesIsRefused) {
  // Sealed by hand the way the wrap seals, around 16 bytes.
  const auto signature = bytes(64, 3);
  const auto random = bytes(32, 1);
  const std::string name = "qor-vault-bbbbbbbbbbbbbbbb";
  auto kek = derive_hello_kek(signature, random);
  ASSERT_TRUE(kek);
  std::string ad(hello_constants::kWrapTag);
  ad += name;
  unsigned char nonce[24] = {};
  unsigned char sealed[16 + 16];
  unsigned long long sealed_len = 0;
  const unsigned char plain[16] = {1, 2, 3};
  ASSERT_EQ(sodium_init() >= 0, true);
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, &sealed_len, plain, sizeof plain,
                                             reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                             nonce, reinterpret_cast<const unsigned char*>(kek->data()));
  HelloWrap wrap{1, name, base64_encode(random), base64_encode(std::as_bytes(std::span(nonce))),
                 base64_encode(std::as_bytes(std::span(sealed, sealed_len)))};
  auto key = hello_unwrap_key(wrap, signature);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), CoreError::internal("the Windows Hello copy of the data key has the wrong length"));
}

TEST(HelloErrors, ReachTheUserAsTheirEngineErrors) {
  using K = HelloError::Kind;
  EXPECT_EQ(hello_to_core_error({K::Cancelled, {}}), CoreError::cancelled());
  EXPECT_EQ(hello_to_core_error({K::KeyNotFound, {}}), CoreError::hello_key_lost());
  EXPECT_EQ(hello_to_core_error({K::DeviceLocked, {}}),
            CoreError::hello_unavailable("Windows Hello is locked after too many attempts. Use your app password."));
  EXPECT_EQ(hello_to_core_error(HelloError::other("boom")), CoreError::hello_unavailable("Windows Hello failed: boom"));
  EXPECT_EQ(hello_to_core_error({K::NotSetUp, {}}).code(), ErrorCode::HelloUnavailable);
  EXPECT_EQ(HelloError::other("say \"no\"").debug(), "Other(\"say \\\"no\\\"\")");
  EXPECT_EQ((HelloError{K::NotDeterministic, {}}.debug()), "NotDeterministic");
}

}  // namespace
}  // namespace qor
