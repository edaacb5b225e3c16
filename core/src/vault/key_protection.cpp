#include "qor/vault/key_protection.hpp"

#include <argon2.h>

#include <algorithm>
#include <array>
#include <vector>

#include "crypto.hpp"
#include "qor/base/uuid.hpp"
#include "qor/log/log.hpp"
#include "qor/base/base64.hpp"
#include "qor/base/thread_role.hpp"

namespace qor {
namespace {

using vault_detail::random_bytes;
using vault_detail::uc;

constexpr Logger kKeyProtectionLog{"qor::vault"};

tl::unexpected<CoreError> internal(std::string text) { return tl::unexpected(CoreError::internal(std::move(text))); }

// Lower bounds as Argon2 itself states them, then this program's upper bounds.
tl::expected<void, CoreError> check_kdf_params(const KdfParams& p) {
  if (p.m_cost_kib < 8 || std::uint64_t{p.m_cost_kib} < std::uint64_t{8} * p.p_cost) {
    return internal("memory cost is too small");
  }
  if (p.t_cost == 0) return internal("time cost is too small");
  if (p.p_cost == 0) return internal("not enough threads");
  if (p.p_cost > 0xFFFFFF) return internal("too many threads");
  if (p.m_cost_kib > kMaxKdfMemoryKib) return internal("memory cost is too large");
  if (p.t_cost > kMaxKdfPasses) return internal("time cost is too large");
  if (p.p_cost > kMaxKdfLanes) return internal("too many threads");
  if (std::uint64_t{p.m_cost_kib} * p.t_cost > kMaxKdfWork) {
    return internal("the key derivation parameters ask for too much memory and time");
  }
  return {};
}

tl::expected<VaultHeader, CoreError> wrap_with_password(const SecretBuffer& data_key, const SecretBuffer& password) {
  std::array<std::byte, kVaultSaltBytes> salt{};
  random_bytes(salt);
  KdfParams params{kDefaultKdfMemoryKib, kDefaultKdfPasses, kDefaultKdfLanes, base64_encode(salt)};
  auto kek = derive_password_kek(password, params);
  if (!kek) return tl::unexpected(std::move(kek.error()));
  auto wrapped = aead_wrap_key(*kek, data_key, vault_labels::kPassword);
  if (!wrapped) return tl::unexpected(std::move(wrapped.error()));
  VaultHeader header;
  header.mode = VaultMode::Password;
  header.wrapped_key = std::move(wrapped->wrapped_key);
  header.nonce = std::move(wrapped->nonce);
  header.kdf = std::move(params);
  return header;
}

tl::expected<VaultHeader, CoreError> wrap_with_keyring(const SecretBuffer& data_key, SecretStore& keyring) {
  const std::string entry = Uuid::v4().to_string();
  SecretBuffer secret;
  secret.resize(kVaultKeyBytes);
  random_bytes(secret.bytes());
  if (auto stored = keyring.store(entry, secret); !stored) return tl::unexpected(std::move(stored.error()));

  // Some keyrings accept an entry and lose it (a locked collection, a
  // session-only keyring): only a secret that reads back is trusted with the
  // vault's key.
  auto back = keyring.read(entry);
  if (!back || !*back || !(**back == secret)) {
    (void)keyring.remove(entry);
    if (!back) return tl::unexpected(std::move(back.error()));
    return tl::unexpected(
        CoreError::keystore("The system keyring did not keep Qorvane's vault key. Use an app password instead."));
  }
  auto wrapped = aead_wrap_key(secret, data_key, vault_labels::kKeyring);
  if (!wrapped) return tl::unexpected(std::move(wrapped.error()));
  VaultHeader header;
  header.mode = VaultMode::SecretService;
  header.wrapped_key = std::move(wrapped->wrapped_key);
  header.nonce = std::move(wrapped->nonce);
  header.keyring_id = entry;
  return header;
}

tl::expected<SecretBuffer, CoreError> checked_key(std::optional<SecretBuffer> key) {
  if (key->size() != kVaultKeyBytes) return internal("unwrapped data key has the wrong length");
  return std::move(*key);
}

tl::expected<SecretBuffer, CoreError> unwrap_password(const VaultHeader& header, const SecretBuffer& wrapped,
                                                      const SecretBuffer* password) {
  if (password == nullptr) return tl::unexpected(CoreError::wrong_password());
  if (!header.kdf) return internal("vault header missing KDF parameters");
  auto kek = derive_password_kek(*password, *header.kdf);
  if (!kek) return tl::unexpected(std::move(kek.error()));
  auto key = aead_unwrap_key(*kek, wrapped.bytes(), header.nonce, vault_labels::kPassword);
  if (!key) return tl::unexpected(std::move(key.error()));
  if (!*key) return tl::unexpected(CoreError::wrong_password());
  return checked_key(std::move(*key));
}

tl::expected<SecretBuffer, CoreError> unwrap_keyring(const VaultHeader& header, const SecretBuffer& wrapped,
                                                     const Keystore& keystore, const std::filesystem::path& data_dir) {
  if (keystore.kind != KeystoreKind::SecretService || !keystore.secret_store) {
    return tl::unexpected(CoreError::keystore(
        "This vault's key is kept in a Linux system keyring (Secret Service) and cannot be opened on this computer."));
  }
  if (!header.keyring_id) return internal("vault header missing the keyring id");
  auto secret = keystore.secret_store->read(*header.keyring_id);
  if (!secret) return tl::unexpected(std::move(secret.error()));
  if (!*secret) {
    return tl::unexpected(CoreError::keystore(
        "The system keyring no longer holds Qorvane's vault key (the item was deleted or the keyring was reset), so "
        "this vault cannot be opened. If you have a backup of your keyring, restore it and try again. Otherwise close "
        "Qorvane, move the data folder " +
        data_dir.string() +
        " aside, start Qorvane again and restore your hosts from a Qorvane backup (choose an app password this time if "
        "your keyring is often reset)."));
  }
  auto key = aead_unwrap_key(**secret, wrapped.bytes(), header.nonce, vault_labels::kKeyring);
  if (!key) return tl::unexpected(std::move(key.error()));
  if (!*key) {
    return tl::unexpected(CoreError::keystore(
        "The system keyring's Qorvane vault key no longer opens this vault (it was replaced by another program or "
        "restored from a different computer)."));
  }
  return checked_key(std::move(*key));
}

}  // namespace

tl::expected<VaultHeader, CoreError> vault_wrap_key(const SecretBuffer& data_key, const SecretBuffer* password,
                                                    const Keystore& keystore) {
  if (password != nullptr) return wrap_with_password(data_key, *password);
  switch (keystore.kind) {
    case KeystoreKind::SecretService:
      if (keystore.secret_store) return wrap_with_keyring(data_key, *keystore.secret_store);
      break;
    case KeystoreKind::WindowsAccount:
      // Windows data protection exists only in the Windows build.
      break;
    case KeystoreKind::None:
      break;
  }
  return tl::unexpected(
      CoreError::keystore("This platform has no system keyring Qorvane can use; set an app password."));
}

tl::expected<SecretBuffer, CoreError> unwrap_data_key(const VaultHeader& header, const SecretBuffer* password,
                                                      const Keystore& keystore, const std::filesystem::path& data_dir) {
  auto wrapped = base64_decode(header.wrapped_key);
  if (!wrapped) return internal(std::move(wrapped.error()));
  switch (header.mode) {
    case VaultMode::Password:
      return unwrap_password(header, *wrapped, password);
    case VaultMode::Dpapi:
      return tl::unexpected(CoreError::keystore(
          "This vault's key is protected by Windows data protection and cannot be opened on this computer."));
    case VaultMode::SecretService:
      return unwrap_keyring(header, *wrapped, keystore, data_dir);
  }
  return internal("unknown vault mode");
}

tl::expected<SecretBuffer, CoreError> derive_password_kek(const SecretBuffer& password, const KdfParams& params) {
  auto salt = base64_decode(params.salt);
  if (!salt) return internal(std::move(salt.error()));
  if (auto ok = check_kdf_params(params); !ok) return tl::unexpected(std::move(ok.error()));
  expect_off_runtime("the vault's Argon2 password derivation");

  auto out = argon2_derive(Argon2Variant::Id, password.bytes(), salt->bytes(),
                           Argon2Costs{params.m_cost_kib, params.t_cost, params.p_cost}, kVaultKeyBytes);
  if (!out) return internal(std::move(out.error()));
  return std::move(*out);
}

tl::expected<SecretBuffer, std::string> argon2_derive(Argon2Variant variant, std::span<const std::byte> password,
                                                      std::span<const std::byte> salt, const Argon2Costs& costs,
                                                      std::size_t out_bytes) {
  SecretBuffer out;
  out.resize(out_bytes);
  argon2_context context{};
  context.out = uc(out.data());
  context.outlen = static_cast<std::uint32_t>(out.size());
  // Argon2 takes non-const pointers but reads these only.
  context.pwd = const_cast<std::uint8_t*>(uc(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(uc(salt.data()));
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = costs.passes;
  context.m_cost = costs.memory_kib;
  context.lanes = costs.lanes;
  context.threads = std::min<std::uint32_t>(costs.lanes, 4);
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (password.empty()) context.pwd = nullptr;
  const argon2_type type = variant == Argon2Variant::Id ? Argon2_id : variant == Argon2Variant::I ? Argon2_i : Argon2_d;
  const int result = argon2_ctx(&context, type);
  if (result != ARGON2_OK) {
    out.reset();
    return tl::unexpected(std::string(argon2_error_message(result)));
  }
  return out;
}

tl::expected<std::vector<std::byte>, CoreError> aead_seal(std::span<const std::byte> key,
                                                          std::span<const std::byte> nonce,
                                                          std::span<const std::byte> plain,
                                                          std::span<const std::byte> associated) {
  vault_detail::ensure_sodium();
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
      nonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES) {
    return internal("aead::Error");
  }
  std::vector<std::byte> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long sealed_len = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(uc(sealed.data()), &sealed_len, uc(plain.data()),
                                                            plain.size(), uc(associated.data()), associated.size(),
                                                            nullptr, uc(nonce.data()), uc(key.data()));
  if (rc != 0) return internal("aead::Error");
  sealed.resize(sealed_len);
  return sealed;
}

std::optional<SecretBuffer> aead_open(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                      std::span<const std::byte> sealed, std::span<const std::byte> associated) {
  vault_detail::ensure_sodium();
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
      nonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
      sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return std::nullopt;
  }
  SecretBuffer plain;
  plain.resize(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long plain_len = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(uc(plain.data()), &plain_len, nullptr, uc(sealed.data()),
                                                            sealed.size(), uc(associated.data()), associated.size(),
                                                            uc(nonce.data()), uc(key.data()));
  if (rc != 0) return std::nullopt;
  plain.resize(plain_len);
  return plain;
}

namespace {
std::span<const std::byte> label_bytes(std::string_view label) { return std::as_bytes(std::span(label)); }
}  // namespace

tl::expected<WrappedKey, CoreError> aead_wrap_key(const SecretBuffer& kek, const SecretBuffer& data_key,
                                                  std::string_view label) {
  std::array<std::byte, kVaultNonceBytes> nonce{};
  random_bytes(nonce);
  auto sealed = aead_seal(kek.bytes(), nonce, data_key.bytes(), label_bytes(label));
  if (!sealed) return tl::unexpected(std::move(sealed.error()));
  return WrappedKey{base64_encode(*sealed), base64_encode(nonce)};
}

tl::expected<std::optional<SecretBuffer>, CoreError> aead_unwrap_key(const SecretBuffer& kek,
                                                                     std::span<const std::byte> wrapped,
                                                                     const std::optional<std::string>& nonce,
                                                                     std::string_view label) {
  auto nonce_bytes = base64_decode(nonce.value_or(std::string()));
  if (!nonce_bytes) return internal(std::move(nonce_bytes.error()));
  if (nonce_bytes->size() != kVaultNonceBytes) return internal("vault header nonce is malformed");
  return aead_open(kek.bytes(), nonce_bytes->bytes(), wrapped, label_bytes(label));
}

void remove_keystore_entry(const Keystore& keystore, const VaultHeader& header) {
  if (keystore.kind != KeystoreKind::SecretService || !keystore.secret_store || !header.keyring_id) return;
  if (auto removed = keystore.secret_store->remove(*header.keyring_id); !removed) {
    kKeyProtectionLog.warn("could not remove the old vault key from the system keyring: " + removed.error().message());
  }
}

}  // namespace qor
