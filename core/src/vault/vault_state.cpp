#include "qor/vault/vault_state.hpp"

#include "crypto.hpp"
#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {

template struct json::Codec<VaultStatus>;

tl::expected<void, CoreError> check_app_password(const SecretBuffer& password) {
  if (char_count(password.view()) < 8) {
    return tl::unexpected(CoreError::invalid_input("the app password must be at least 8 characters"));
  }
  return {};
}

tl::expected<VaultState, CoreError> VaultState::read(const std::filesystem::path& data_dir, Keystore keystore) {
  auto header = read_vault_header_file(data_dir);
  if (!header) return tl::unexpected(std::move(header.error()));
  return VaultState(data_dir, std::move(keystore), std::move(*header));
}

VaultStatus VaultState::status() const {
  if (!header_) return VaultStatus::uninitialized();
  const bool password = header_->mode == VaultMode::Password;
  return key_ ? VaultStatus::unlocked(password) : VaultStatus::locked(password);
}

tl::expected<UnlockInputs, CoreError> VaultState::snapshot() const {
  if (!header_) return tl::unexpected(CoreError::invalid_input("the vault has not been created"));
  return UnlockInputs{*header_, keystore_, data_dir_};
}

void VaultState::set_key(SecretBuffer key) {
  clear_key();
  key_.emplace(std::move(key));
}

void VaultState::clear_key() noexcept {
  if (key_) key_->reset();
  key_.reset();
}

tl::expected<void, CoreError> VaultState::save(VaultHeader header) {
  if (auto saved = save_vault_header(data_dir_, header); !saved) return saved;
  header_ = std::move(header);
  return {};
}

tl::expected<SecretBuffer, CoreError> VaultState::create(const SecretBuffer* password) {
  if (header_) return tl::unexpected(CoreError::invalid_input("the vault already exists"));
  SecretBuffer key;
  key.resize(kVaultKeyBytes);
  vault_detail::random_bytes(key.bytes());
  auto header = vault_wrap_key(key, password, keystore_);
  if (!header) return tl::unexpected(std::move(header.error()));
  const VaultHeader written = *header;
  if (auto saved = save(std::move(*header)); !saved) {
    remove_keystore_entry(keystore_, written);
    return tl::unexpected(std::move(saved.error()));
  }
  set_key(key.clone());
  return key;
}

tl::expected<void, CoreError> VaultState::rewrap(const SecretBuffer* current, const SecretBuffer* next) {
  if (!header_) return tl::unexpected(CoreError::locked());
  const VaultHeader old = *header_;
  auto key = unwrap_data_key(old, current, keystore_, data_dir_);
  if (!key) return tl::unexpected(std::move(key.error()));
  if (next) {
    if (auto ok = check_app_password(*next); !ok) return ok;
  }
  auto header = vault_wrap_key(*key, next, keystore_);
  if (!header) return tl::unexpected(std::move(header.error()));
  // The data key does not change, so a Hello wrap stays valid while the app
  // password stays on; without an app password Hello has no fallback.
  if (next) header->hello = old.hello;
  const VaultHeader written = *header;
  if (auto saved = save(std::move(*header)); !saved) {
    remove_keystore_entry(keystore_, written);
    return saved;
  }
  if (old.keyring_id && old.keyring_id != written.keyring_id) remove_keystore_entry(keystore_, old);
  set_key(std::move(*key));
  return {};
}

tl::expected<void, CoreError> VaultState::set_hello_wrap(std::optional<HelloWrap> wrap) {
  if (!header_) return tl::unexpected(CoreError::invalid_input("the vault has not been created"));
  if (wrap && header_->mode != VaultMode::Password) {
    return tl::unexpected(
        CoreError::invalid_input("turn on the app password first; Windows Hello needs it as the fallback"));
  }
  VaultHeader changed = *header_;
  changed.hello = std::move(wrap);
  return save(std::move(changed));
}

tl::expected<SecretBuffer, CoreError> VaultState::verify_app_password(const SecretBuffer& password) const {
  if (!header_) return tl::unexpected(CoreError::invalid_input("the vault has not been created"));
  if (header_->mode != VaultMode::Password) {
    return tl::unexpected(
        CoreError::invalid_input("turn on the app password first; Windows Hello needs it as the fallback"));
  }
  return unwrap_data_key(*header_, &password, keystore_, data_dir_);
}

std::optional<HelloWrap> VaultState::hello_wrap() const {
  if (!header_) return std::nullopt;
  return header_->hello;
}

}  // namespace qor
