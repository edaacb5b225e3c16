#include "qor/vault/key_protection.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "qor/base/uuid.hpp"
#include "qor/base/base64.hpp"

namespace qor {
namespace {

const std::filesystem::path kDataDir = "/data/Qorvane";
const Keystore kNoKeystore{KeystoreKind::None, nullptr};

SecretBuffer seeded_data_key(unsigned char seed) {
  SecretBuffer key;
  key.resize(kVaultKeyBytes);
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::byte>(seed + i);
  return key;
}

std::size_t decoded_size(const std::string& text) {
  auto bytes = base64_decode(text);
  return bytes ? bytes->size() : 0;
}

// Flips one bit of a base64 value.
std::string flip_bit(const std::string& text) {
  auto bytes = base64_decode(text);
  bytes->data()[0] ^= std::byte{1};
  return base64_encode(bytes->bytes());
}

TEST(PasswordWrap, RoundTripsAndEveryWrapIsFresh) {
  const SecretBuffer key = seeded_data_key(1);
  const SecretBuffer password("correct horse");
  auto first = vault_wrap_key(key, &password, kNoKeystore);
  auto second = vault_wrap_key(key, &password, kNoKeystore);
  ASSERT_TRUE(first && second);

  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->mode, VaultMode::Password);
  ASSERT_TRUE(first->kdf && first->nonce);
  EXPECT_EQ(first->kdf->m_cost_kib, 65536u);
  EXPECT_EQ(first->kdf->t_cost, 3u);
  EXPECT_EQ(first->kdf->p_cost, 1u);
  EXPECT_EQ(first->kdf->salt.size(), 24u);
  EXPECT_EQ(decoded_size(first->kdf->salt), 16u);
  EXPECT_EQ(first->nonce->size(), 32u);
  EXPECT_EQ(first->wrapped_key.size(), 64u);
  EXPECT_EQ(decoded_size(first->wrapped_key), 48u);
  EXPECT_FALSE(first->hello);
  EXPECT_FALSE(first->keyring_id);

  EXPECT_NE(first->kdf->salt, second->kdf->salt);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->wrapped_key, second->wrapped_key);
  for (const VaultHeader* header : {&*first, &*second}) {
    auto back = unwrap_data_key(*header, &password, kNoKeystore, kDataDir);
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_TRUE(*back == key);
  }
}

TEST(PasswordWrap, AnythingThatDoesNotMatchIsAWrongPassword) {
  const SecretBuffer password("correct horse");
  auto header = vault_wrap_key(seeded_data_key(2), &password, kNoKeystore);
  ASSERT_TRUE(header);

  struct Case {
    const char* what;
    VaultHeader header;
    const SecretBuffer* password;
  };
  const SecretBuffer wrong("correct horsE");
  VaultHeader tampered_key = *header;
  tampered_key.wrapped_key = flip_bit(header->wrapped_key);
  VaultHeader tampered_nonce = *header;
  tampered_nonce.nonce = flip_bit(*header->nonce);
  VaultHeader tampered_salt = *header;
  tampered_salt.kdf->salt = flip_bit(header->kdf->salt);
  VaultHeader fewer_passes = *header;
  fewer_passes.kdf->t_cost = 2;
  const Case cases[] = {
      {"wrong password", *header, &wrong},
      {"no password", *header, nullptr},
      {"changed ciphertext", tampered_key, &password},
      {"changed nonce", tampered_nonce, &password},
      {"changed salt", tampered_salt, &password},
      {"changed passes", fewer_passes, &password},
  };
  for (const Case& c : cases) {
    auto key = unwrap_data_key(c.header, c.password, kNoKeystore, kDataDir);
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error(), CoreError::wrong_password()) << c.what;
  }
}

TEST(PasswordWrap, DamagedHeadersNameTheirFault) {
  const SecretBuffer password("correct horse");
  auto header = vault_wrap_key(seeded_data_key(3), &password, kNoKeystore);
  ASSERT_TRUE(header);

  VaultHeader no_kdf = *header;
  no_kdf.kdf.reset();
  VaultHeader no_nonce = *header;
  no_nonce.nonce.reset();
  VaultHeader short_nonce = *header;
  short_nonce.nonce = "AAECAwQFBgcICQoL";  // 12 bytes
  VaultHeader bad_key = *header;
  bad_key.wrapped_key = "not*base64";
  VaultHeader bad_salt = *header;
  bad_salt.kdf->salt = "AAECAwQFBgcICQoLDA0ODw";  // padding missing
  VaultHeader short_salt = *header;
  short_salt.kdf->salt = "AAECAw==";  // 4 bytes

  struct Case {
    const char* what;
    VaultHeader header;
    const SecretBuffer* password;
    std::string message;
  };
  const Case cases[] = {
      {"kdf null", no_kdf, &password, "vault header missing KDF parameters"},
      {"nonce null", no_nonce, &password, "vault header nonce is malformed"},
      {"12-byte nonce", short_nonce, &password, "vault header nonce is malformed"},
      // The wrapped key is decoded before the password is looked at.
      {"wrapped key not base64", bad_key, nullptr, "invalid base64 length 10"},
      {"salt not base64", bad_salt, &password, "invalid base64 length 22"},
      {"salt too short", short_salt, &password, "Salt is too short"},
  };
  for (const Case& c : cases) {
    auto key = unwrap_data_key(c.header, c.password, kNoKeystore, kDataDir);
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error(), CoreError::internal(c.message)) << c.what;
  }
}

TEST(PasswordWrap, KdfParametersFromTheFileAreBounded) {
  struct Case {
    std::uint32_t m, t, p;
    std::string message;
  };
  const Case cases[] = {
      {7, 3, 1, "memory cost is too small"},
      {15, 3, 2, "memory cost is too small"},  // below 8 KiB per lane
      {65536, 0, 1, "time cost is too small"},
      {65536, 3, 0, "not enough threads"},
      {0xFFFFFFFF, 3, 16777216, "too many threads"},
      {4u * 1024 * 1024, 1, 1, "memory cost is too large"},
      {65536, 1000000, 1, "time cost is too large"},
      {65536, 3, 65, "too many threads"},
      {1024 * 1024, 4, 1, "the key derivation parameters ask for too much memory and time"},
  };
  const SecretBuffer password("correct horse");
  const auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    KdfParams params{c.m, c.t, c.p, "AAECAwQFBgcICQoLDA0ODw=="};
    auto kek = derive_password_kek(password, params);
    ASSERT_FALSE(kek) << c.m << " " << c.t << " " << c.p;
    EXPECT_EQ(kek.error(), CoreError::internal(c.message)) << c.m << " " << c.t << " " << c.p;
  }
  // Refused before any memory is taken or any pass is run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

  // The largest accepted cost still derives.
  KdfParams edge{kMaxKdfMemoryKib / 64, 48, 4, "AAECAwQFBgcICQoLDA0ODw=="};
  EXPECT_TRUE(derive_password_kek(password, edge));
}

TEST(PasswordWrap, DerivationIsArgon2idVersion13WithTheHeadersParameters) {
  const SecretBuffer password("pässwörd");
  const std::string salt = "somesaltsomesalt";
  struct Case {
    std::uint32_t m, t, p;
  };
  for (const Case c : {Case{65536, 3, 1}, Case{256, 2, 4}, Case{64, 1, 8}}) {
    KdfParams params{c.m, c.t, c.p, base64_encode(std::as_bytes(std::span(salt.data(), salt.size())))};
    auto kek = derive_password_kek(password, params);
    ASSERT_TRUE(kek) << kek.error().debug();
    unsigned char expected[32];
    ASSERT_EQ(
        argon2id_hash_raw(c.t, c.m, c.p, password.data(), password.size(), salt.data(), salt.size(), expected, 32),
        ARGON2_OK);
    EXPECT_EQ(std::string(kek->view()), std::string(reinterpret_cast<const char*>(expected), 32)) << c.m << " " << c.t;
  }
}

TEST(PasswordWrap, AKeyOfTheWrongLengthIsRefused) {
  const SecretBuffer password("correct horse");
  KdfParams params{256, 1, 1, "AAECAwQFBgcICQoLDA0ODw=="};
  auto kek = derive_password_kek(password, params);
  ASSERT_TRUE(kek);
  SecretBuffer short_key(std::string_view("sixteen bytes!!!"));
  auto wrapped = aead_wrap_key(*kek, short_key, vault_labels::kPassword);
  ASSERT_TRUE(wrapped);
  VaultHeader header;
  header.wrapped_key = wrapped->wrapped_key;
  header.nonce = wrapped->nonce;
  header.kdf = params;
  auto key = unwrap_data_key(header, &password, kNoKeystore, kDataDir);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), CoreError::internal("unwrapped data key has the wrong length"));
}

TEST(PasswordWrap, TheTwoLabelsDoNotOpenEachOthersWraps) {
  const SecretBuffer kek = seeded_data_key(9);
  auto wrapped = aead_wrap_key(kek, seeded_data_key(4), vault_labels::kKeyring);
  ASSERT_TRUE(wrapped);
  auto bytes = base64_decode(wrapped->wrapped_key);
  auto same = aead_unwrap_key(kek, bytes->bytes(), wrapped->nonce, vault_labels::kKeyring);
  auto other = aead_unwrap_key(kek, bytes->bytes(), wrapped->nonce, vault_labels::kPassword);
  ASSERT_TRUE(same && other);
  EXPECT_TRUE(same->has_value());
  EXPECT_FALSE(other->has_value());
}

TEST(KeystoreModes, WithoutAKeyringOnlyThePasswordModeWorks) {
  auto none = vault_wrap_key(seeded_data_key(5), nullptr, kNoKeystore);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            CoreError::keystore("This platform has no system keyring Qorvane can use; set an app password."));

  VaultHeader keyring;
  keyring.mode = VaultMode::SecretService;
  keyring.wrapped_key = "AQID";
  keyring.keyring_id = "0b8a6a52-5f5c-4c36-9a0c-5d3b1f0e8f11";
  auto from_keyring = unwrap_data_key(keyring, nullptr, kNoKeystore, kDataDir);
  ASSERT_FALSE(from_keyring);
  EXPECT_EQ(from_keyring.error(),
            CoreError::keystore("This vault's key is kept in a Linux system keyring (Secret Service) and cannot be "
                                "opened on this computer."));

  VaultHeader dpapi;
  dpapi.mode = VaultMode::Dpapi;
  dpapi.wrapped_key = "AQID";
  const SecretBuffer ignored("any password");
  auto from_dpapi = unwrap_data_key(dpapi, &ignored, kNoKeystore, kDataDir);
  ASSERT_FALSE(from_dpapi);
  EXPECT_EQ(from_dpapi.error().kind(), CoreError::Kind::Keystore);
}

// A keyring that accepts entries and then does not have them, as a
// session-only or misconfigured keyring can; the real keyring never does.
class ForgetfulKeyring final : public SecretStore {
 public:
  std::map<std::string, std::string> removed;
  KeystoreInfo probe() override { return {KeystoreKind::SecretService, true, std::nullopt}; }
  tl::expected<void, CoreError> store(std::string_view name, const SecretBuffer&) override {
    stored = std::string(name);
    return {};
  }
  tl::expected<std::optional<SecretBuffer>, CoreError> read(std::string_view) override {
    return std::optional<SecretBuffer>();
  }
  tl::expected<void, CoreError> remove(std::string_view name) override {
    removed[std::string(name)] = "removed";
    return {};
  }
  std::string stored;
};

TEST(KeystoreModes, AKeyringThatLosesTheSecretIsNotTrusted) {
  auto keyring = std::make_shared<ForgetfulKeyring>();
  auto header = vault_wrap_key(seeded_data_key(6), nullptr, Keystore{KeystoreKind::SecretService, keyring});
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(),
            CoreError::keystore("The system keyring did not keep Qorvane's vault key. Use an app password instead."));
  ASSERT_FALSE(keyring->stored.empty());
  EXPECT_EQ(keyring->removed.count(keyring->stored), 1u) << "the half-made entry is removed";
  EXPECT_TRUE(Uuid::parse(keyring->stored)) << "entries are named by a fresh UUID";
}

}  // namespace
}  // namespace qor
