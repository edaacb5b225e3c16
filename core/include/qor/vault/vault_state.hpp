#pragma once

// What the engine knows about its vault: the header read from "vault.json"
// (none before the vault is created), the keystore of this machine, and the
// data key while the vault is unlocked. The engine keeps one VaultState
// behind its vault mutex; every method here expects that mutex to be held
// by the caller and never blocks on anything but the key derivation, the
// keyring and the vault file.

#include <filesystem>
#include <optional>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "qor/base/guarded.hpp"
#include "qor/base/core_error.hpp"
#include "qor/base/secret.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/vault/key_protection.hpp"
#include "qor/vault/secret_store.hpp"
#include "qor/vault/vault_header.hpp"

namespace qor {

// The vault status as the interface shows it: {"state":"uninitialized"},
// {"state":"locked","passwordRequired":true}, {"state":"unlocked","passwordSet":false}.
struct VaultUninitialized {
  friend bool operator==(const VaultUninitialized&, const VaultUninitialized&) = default;
  static constexpr auto json_fields() { return json::unit_variant<VaultUninitialized>("VaultStatus", "uninitialized"); }
};
struct VaultLocked {
  bool password_required = false;
  friend bool operator==(const VaultLocked&, const VaultLocked&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("VaultStatus", "locked", json::field("passwordRequired", &VaultLocked::password_required));
  }
};
struct VaultUnlocked {
  bool password_set = false;
  friend bool operator==(const VaultUnlocked&, const VaultUnlocked&) = default;
  static constexpr auto json_fields() {
    return json::variant_of("VaultStatus", "unlocked", json::field("passwordSet", &VaultUnlocked::password_set));
  }
};

struct VaultStatus {
  std::variant<VaultUninitialized, VaultLocked, VaultUnlocked> state;

  static VaultStatus uninitialized() { return {VaultUninitialized{}}; }
  static VaultStatus locked(bool password_required) { return {VaultLocked{password_required}}; }
  static VaultStatus unlocked(bool password_set) { return {VaultUnlocked{password_set}}; }

  bool is_uninitialized() const noexcept { return std::holds_alternative<VaultUninitialized>(state); }
  bool is_locked() const noexcept { return std::holds_alternative<VaultLocked>(state); }
  bool is_unlocked() const noexcept { return std::holds_alternative<VaultUnlocked>(state); }

  friend bool operator==(const VaultStatus&, const VaultStatus&) = default;
  static constexpr auto json_fields() { return json::tagged("VaultStatus", "state", &VaultStatus::state); }
};

// A copy of what unwrapping the key needs, taken under the vault mutex so
// the slow derivation can run without it.
struct UnlockInputs {
  VaultHeader header;
  Keystore keystore;
  std::filesystem::path data_dir;
};

// An app password has at least 8 characters (Unicode characters, not bytes).
tl::expected<void, CoreError> check_app_password(const SecretBuffer& password);

class VaultState {
 public:
  // The state at start: the header in the data folder's vault file (none
  // when there is no file), no key.
  static tl::expected<VaultState, CoreError> read(const std::filesystem::path& data_dir, Keystore keystore);

  VaultState(VaultState&&) noexcept = default;
  VaultState& operator=(VaultState&&) noexcept = default;

  VaultStatus status() const;
  bool has_header() const noexcept { return header_.has_value(); }
  bool has_key() const noexcept { return key_.has_value(); }
  const std::optional<VaultHeader>& header() const noexcept { return header_; }
  const Keystore& keystore() const noexcept { return keystore_; }
  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }

  // InvalidInput "the vault has not been created" without a header.
  tl::expected<UnlockInputs, CoreError> snapshot() const;

  // Keeps the key, wiping the one held before.
  void set_key(SecretBuffer key);
  // Wipes the key; the vault reads as locked.
  void clear_key() noexcept;

  // Creates the vault: a fresh data key, protected with the password or the
  // keystore, saved to "vault.json" and kept. Returns a copy of the key.
  tl::expected<SecretBuffer, CoreError> create(const SecretBuffer* password);

  // Protects the key again: unwrapped with `current`, wrapped for `next`
  // (none: the keystore's mode), saved, and kept.
  tl::expected<void, CoreError> rewrap(const SecretBuffer* current, const SecretBuffer* next);

  // Stores or removes the Windows Hello wrap and saves the file.
  tl::expected<void, CoreError> set_hello_wrap(std::optional<HelloWrap> wrap);

  // The data key for the app password, refused outside password mode.
  tl::expected<SecretBuffer, CoreError> verify_app_password(const SecretBuffer& password) const;

  // The header's Hello wrap, if any.
  std::optional<HelloWrap> hello_wrap() const;

  // Set once Windows Hello unlock found its key gone; memory only.
  bool hello_key_lost = false;

 private:
  VaultState(std::filesystem::path data_dir, Keystore keystore, std::optional<VaultHeader> header)
      : data_dir_(std::move(data_dir)), keystore_(std::move(keystore)), header_(std::move(header)) {}

  // Writes the header and, once it is on disk, makes it the one in force.
  tl::expected<void, CoreError> save(VaultHeader header);

  std::filesystem::path data_dir_;
  Keystore keystore_;
  std::optional<VaultHeader> header_;
  std::optional<SecretBuffer> key_;
};

// The vault state behind its lock, as the engine's lock and unlock
// sequences and Windows Hello unlock share it. The lock is held for one
// `with` call at a time; the data key's derivation runs outside it.
using GuardedVault = Guarded<VaultState>;

}  // namespace qor

extern template struct qor::json::Codec<qor::VaultStatus>;
